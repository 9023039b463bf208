// Requests that end badly: each ends with CURL_TERMINATED and at most one
// "Err: " line, and none hangs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "TlsServer.h"
#include "WorkerFixture.h"

namespace {

using Failure = WorkerFixture;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The expected text comes from the linked libcurl itself, so the tests do not depend on the
// wording of one release.
std::string ErrLine(CURLcode rc) {
    return std::string("Err: ") + curl_easy_strerror(rc);
}

class Redirect : public WorkerFixture, public ::testing::WithParamInterface<int> {};

TEST_P(Redirect, IsNotFollowedAndFailsTheDownload) {
    server.SetRoute("/moved", TestRoute::Redirect(GetParam(), server.Url("/target")));
    server.SetRoute("/target", TestRoute::Pattern(100));
    // No data request is made: the answer to the header request already failed the download, which
    // is why the server has seen a single request.
    EXPECT_EQ(Download(server.Url("/moved")), 0);
    EXPECT_EQ(worker->httpCode.load(), GetParam());
    EXPECT_EQ(worker->failed.load(), 1);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(server.Requests("/target").empty());
    // For libcurl a 301 or 302 is a completed transfer, so the failure shows in `failed` and in no
    // error line.
    EXPECT_TRUE(LinesStartingWith("Err: ").empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, Redirect, ::testing::Values(301, 302));

// A port on which nothing listens: bound, never listened on, then closed.
std::uint16_t ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port asks the kernel for a free port. bind() does not write the chosen number
    // back, so getsockname() has to read it before the socket is closed.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

struct UnreachableCase {
    const char* name;
    std::string url;
    // Checked twice: as the text of the log line and as the number in lastResult.
    CURLcode expected;
};

void PrintTo(const UnreachableCase& c, std::ostream* os) {
    *os << c.name;
}

class Unreachable : public WorkerFixture, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(Unreachable, GivesOneErrLine) {
    Load(GetParam().url, "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    // Comparing the whole list also proves that there is no second error line.
    EXPECT_EQ(LinesStartingWith("Err: "), std::vector<std::string>{ErrLine(GetParam().expected)});
    EXPECT_EQ(worker->lastResult.load(), GetParam().expected);
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, Unreachable,
    ::testing::Values(
        // A 70-character label fails in the local resolver, before any query is sent.
        UnreachableCase{"UnresolvableHost", "http://" + std::string(70, 'a') + ".invalid/x", CURLE_COULDNT_RESOLVE_HOST},
        UnreachableCase{"RefusedConnection", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x",
                        CURLE_COULDNT_CONNECT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Failure, SelfSignedHttpsIsRefused) {
    TlsServer tls;
    // Port 0 means that the TLS server did not start. Without this check a refused connection
    // would be mistaken for a refused certificate.
    ASSERT_NE(tls.port(), 0) << tls.error();
    Load("https://127.0.0.1:" + std::to_string(tls.port()) + "/", "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    EXPECT_EQ(LinesStartingWith("Err: "), std::vector<std::string>{ErrLine(CURLE_PEER_FAILED_VERIFICATION)});
    // The handshake fails before any HTTP is exchanged, so there is neither a status code nor a
    // header line.
    EXPECT_EQ(worker->httpCode.load(), 0);
    EXPECT_TRUE(LinesStartingWith("HEADER: ").empty());
}

TEST_F(Failure, StalledBodyEndsWithATimeOut) {
    auto route = TestRoute::Pattern(100000);
    // One byte of the body arrives and then nothing more, with the connection left open. Only the
    // low speed limit can end such a request, and it is cut to one second to keep the test short.
    route.stallAfter = 1;
    server.SetRoute("/stall", route);
    worker->settings.lowSpeedTimeSeconds = 1;
    Load(server.Url("/stall"), "", "");
    const auto start = steady_clock::now();
    // The wait is longer than the 10 seconds allowed below, so a slow time-out is reported by the
    // time check and not as a command that never ended.
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA_FIRST, std::chrono::seconds(15)));
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(LinesStartingWith("Err: "), std::vector<std::string>{ErrLine(CURLE_OPERATION_TIMEDOUT)});
    // The byte that came before the stall stays counted although the request failed.
    EXPECT_EQ(worker->lastByte.load(), 1u);
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
}

struct StopCase {
    const char* name;
    // True holds back the headers too, so the stop meets a request that has received nothing yet;
    // false stops it in the middle of the body.
    bool beforeHeaders;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopDuring : public WorkerFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuring, AbortsTheRequestQuickly) {
    // The body is far longer than the 5000 bytes sent before the stall, so the request cannot
    // finish by itself before the stop.
    auto route = TestRoute::Pattern(1 << 20);
    route.stallAfter = 5000;
    route.stallBeforeHeaders = GetParam().beforeHeaders;
    server.SetRoute("/s", route);
    Load(server.Url("/s"), "", "");
    worker->command.store(STEP_DOWNLOAD_DATA_FIRST);
    worker->Resume();
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 1; }, std::chrono::seconds(10)));
    // The server records the request before its answer has reached the worker. The pause lets the
    // transfer come to rest in the stall, where no incoming data wakes it.
    std::this_thread::sleep_for(milliseconds(300));
    // The request must still be running here, or the test would only measure the stop of an idle
    // loop.
    ASSERT_EQ(worker->command.load(), STEP_DOWNLOAD_DATA_FIRST);
    const auto start = steady_clock::now();
    worker->Stop();
    ASSERT_TRUE(worker->WaitFor(3000));
    const auto ms = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_LT(ms, 700);
    // This is the code libcurl returns when a callback asks for the end of the transfer, so the
    // request was broken off from within and did not run into a time-out.
    EXPECT_EQ(LinesStartingWith("Err: "), std::vector<std::string>{ErrLine(CURLE_ABORTED_BY_CALLBACK)});
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
    std::printf("stop to thread end: %lld ms\n", static_cast<long long>(ms));
}

INSTANTIATE_TEST_SUITE_P(Phases, StopDuring,
                         ::testing::Values(StopCase{"Body", false}, StopCase{"WaitForHeaders", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Failure, CancelAbortsTheRequestButTheLoopGoesOn) {
    auto route = TestRoute::Pattern(1 << 20);
    route.stallAfter = 5000;
    server.SetRoute("/s", route);
    server.SetRoute("/next", TestRoute::Pattern(3000));
    Load(server.Url("/s"), "", "");
    worker->command.store(STEP_DOWNLOAD_DATA_FIRST);
    worker->Resume();
    // All 5000 bytes sent before the stall are stored, so the cancel falls into a silent
    // connection and not into a flow of data.
    ASSERT_TRUE(WaitUntil([&] { return worker->lastByte.load() == 5000; }, std::chrono::seconds(10)));
    const auto start = steady_clock::now();
    worker->CancelDownload();
    ASSERT_TRUE(WaitUntil([&] { return worker->command.load() == STEP_NONE; }, std::chrono::seconds(3)));
    EXPECT_LT(steady_clock::now() - start, milliseconds(700));
    EXPECT_EQ(LinesStartingWith("Err: "), std::vector<std::string>{ErrLine(CURLE_ABORTED_BY_CALLBACK)});
    // Unlike Stop(), a cancel leaves the thread alive, and the download below runs on the same
    // worker.
    EXPECT_FALSE(worker->Finished());
    // The next download's SetJob clears the cancel: it runs to its end.
    EXPECT_EQ(Download(server.Url("/next")), 1);
    EXPECT_EQ(worker->lastByte.load(), 3000u);
    EXPECT_EQ(CheckBody(3000), "");
}

// A disk that fills up after `writeRoom` bytes of body.
std::uint64_t writeRoom = 0;
// Stands in for pwrite and refuses a write as a whole if it would pass the limit, never storing a
// part of it. With room for 1048576 bytes, 16384 bytes at offset 1040384 would end at 1056768 and
// give ENOSPC, while 8192 bytes there end exactly at the limit and are written.
ssize_t FillingDisk(int fd, const void* data, std::size_t size, off_t offset) {
    if (static_cast<std::uint64_t>(offset) + size > writeRoom) {
        errno = ENOSPC;
        return -1;
    }
    return ::pwrite(fd, data, size, offset);
}

TEST_F(Failure, FullDiskEndsTheRequestAndKeepsWhatWasWritten) {
    auto route = TestRoute::Pattern(3u << 20);
    // Chunked framing announces no length, so the 3 MiB show only as they arrive, and the disk is
    // full after the first of them.
    route.framing = TestRoute::Framing::Chunked;
    server.SetRoute("/g", route);
    writeRoom = 1u << 20;
    worker->settings.writeAt = &FillingDisk;
    Load(server.Url("/g"));
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA_FIRST));
    EXPECT_EQ(worker->writeError.load(), ENOSPC);
    EXPECT_EQ(LinesStartingWith("Err: "), std::vector<std::string>{ErrLine(CURLE_WRITE_ERROR)});
    const std::uint64_t stored = worker->lastByte.load();
    EXPECT_GT(stored, 0u);
    // No exact figure can be expected: it depends on the sizes in which the body is written, and
    // the first refused write may leave some room unused.
    EXPECT_LE(stored, writeRoom);
    // The count, the next write position and the file must agree after the failure. If one ran
    // ahead of the bytes on disk, a resume would leave a gap.
    EXPECT_EQ(worker->writeOffset.load(), stored);
    EXPECT_EQ(StoredSize(), stored);
    EXPECT_EQ(CheckBody(stored), "");
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
}

struct LengthCase {
    const char* name;
    // Kept as text because the server has to send it unchanged, and the twenty nines do not fit
    // even an unsigned 64-bit number.
    const char* digits;
    bool taken;
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.name;
}

class AnnouncedLength : public WorkerFixture, public ::testing::WithParamInterface<LengthCase> {};

// Lengths up to 2^63 - 1 are taken (a header request allocates nothing for
// them); longer ones fail the download.
TEST_P(AnnouncedLength, IsTakenUpTo63Bits) {
    const LengthCase& c = GetParam();
    // The route has no body of its own; the length is only claimed by the added header. That is
    // enough for a header request, which transfers no body.
    auto route = TestRoute::Pattern(0);
    route.headers.emplace_back("Content-Length", c.digits);
    server.SetRoute("/huge", route);
    Load(server.Url("/huge"));
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    EXPECT_TRUE(Logged(std::string(" --- CONTENT LENGTH: ") + c.digits));
    EXPECT_EQ(Logged("content length too large (9223372036854775807 bytes at most): download failed"), !c.taken);
    EXPECT_EQ(worker->failed.load(), c.taken ? 0 : 1);
    // std::stoull runs only for the lengths that are taken. For the twenty digits it would throw
    // out_of_range instead of letting the check fail.
    EXPECT_EQ(worker->contentLength.load(), c.taken ? std::stoull(c.digits) : 0u);
    EXPECT_EQ(worker->rangeEnd.load(), worker->contentLength.load());
    EXPECT_EQ(StoredSize(), 0u);
    // The transfer itself went well; refusing the length is the worker's own decision, so `failed`
    // is set while libcurl's result stays 0.
    EXPECT_EQ(worker->lastResult.load(), 0);
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, AnnouncedLength,
    ::testing::Values(LengthCase{"FiveGiB", "5368709120", true},
                      LengthCase{"Largest", "9223372036854775807", true},
                      LengthCase{"OnePastTheLargest", "9223372036854775808", false},
                      LengthCase{"TwentyDigits", "99999999999999999999", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives null, as curl_easy_init does when it cannot make a handle.
CURL* FailingEasyInit() {
    return nullptr;
}

TEST_F(Failure, EasyInitFailureMakesNoRequest) {
    server.SetRoute("/e", TestRoute::Pattern(10));
    worker->settings.easyInit = &FailingEasyInit;
    Load(server.Url("/e"), "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    EXPECT_EQ(LinesStartingWith("Err: "), std::vector<std::string>{"Err: curl_easy_init failed, no request made"});
    // The request counts as ended even though it never began, so whoever waits for the end of the
    // command is not left hanging.
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
