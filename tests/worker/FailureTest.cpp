// Requests that end badly: each ends with CURL_TERMINATED and at most one
// "Err: " line, and none hangs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

std::string ErrLine(CURLcode rc) {
    return std::string("Err: ") + curl_easy_strerror(rc);
}

class Redirect : public WorkerFixture, public ::testing::WithParamInterface<int> {};

TEST_P(Redirect, IsNotFollowedAndFailsTheDownload) {
    server.SetRoute("/moved", TestRoute::Redirect(GetParam(), server.Url("/target")));
    server.SetRoute("/target", TestRoute::Pattern(100));
    EXPECT_EQ(Download(server.Url("/moved")), 0);
    EXPECT_EQ(worker->httpCode.load(), GetParam());
    EXPECT_EQ(worker->failed.load(), 1);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(server.Requests("/target").empty());
    EXPECT_TRUE(LinesStartingWith("Err: ").empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, Redirect, ::testing::Values(301, 302));

// A port on which nothing listens: bound, never listened on, then closed.
std::uint16_t ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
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
    CURLcode expected;
};

void PrintTo(const UnreachableCase& c, std::ostream* os) {
    *os << c.name;
}

class Unreachable : public WorkerFixture, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(Unreachable, GivesOneErrLine) {
    worker->SetJob(GetParam().url, "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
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
    ASSERT_NE(tls.port(), 0) << tls.error();
    worker->SetJob("https://127.0.0.1:" + std::to_string(tls.port()) + "/", "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    EXPECT_EQ(LinesStartingWith("Err: "), std::vector<std::string>{ErrLine(CURLE_PEER_FAILED_VERIFICATION)});
    EXPECT_EQ(worker->httpCode.load(), 0);
    EXPECT_TRUE(LinesStartingWith("HEADER: ").empty());
}

TEST_F(Failure, StalledBodyEndsWithATimeOut) {
    auto route = TestRoute::Pattern(100000);
    route.stallAfter = 1;
    server.SetRoute("/stall", route);
    worker->settings.lowSpeedTimeSeconds = 1;
    worker->SetJob(server.Url("/stall"), "", "");
    const auto start = steady_clock::now();
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA_FIRST, std::chrono::seconds(15)));
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(LinesStartingWith("Err: "), std::vector<std::string>{ErrLine(CURLE_OPERATION_TIMEDOUT)});
    EXPECT_EQ(worker->lastByte.load(), 1u);
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
}

struct StopCase {
    const char* name;
    bool beforeHeaders;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopDuring : public WorkerFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuring, AbortsTheRequestQuickly) {
    auto route = TestRoute::Pattern(1 << 20);
    route.stallAfter = 5000;
    route.stallBeforeHeaders = GetParam().beforeHeaders;
    server.SetRoute("/s", route);
    worker->SetJob(server.Url("/s"), "", "");
    worker->command.store(STEP_DOWNLOAD_DATA_FIRST);
    worker->Resume();
    ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 1; }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(worker->command.load(), STEP_DOWNLOAD_DATA_FIRST);
    const auto start = steady_clock::now();
    worker->Stop();
    ASSERT_TRUE(worker->WaitFor(3000));
    const auto ms = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_LT(ms, 700);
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
    worker->SetJob(server.Url("/s"), "", "");
    worker->command.store(STEP_DOWNLOAD_DATA_FIRST);
    worker->Resume();
    ASSERT_TRUE(WaitUntil([&] { return worker->lastByte.load() == 5000; }, std::chrono::seconds(10)));
    const auto start = steady_clock::now();
    worker->CancelDownload();
    ASSERT_TRUE(WaitUntil([&] { return worker->command.load() == STEP_NONE; }, std::chrono::seconds(3)));
    EXPECT_LT(steady_clock::now() - start, milliseconds(700));
    EXPECT_EQ(LinesStartingWith("Err: "), std::vector<std::string>{ErrLine(CURLE_ABORTED_BY_CALLBACK)});
    EXPECT_FALSE(worker->Finished());
    // The next download's SetJob clears the cancel: it runs to its end.
    EXPECT_EQ(Download(server.Url("/next")), 1);
    EXPECT_EQ(worker->lastByte.load(), 3000u);
    EXPECT_EQ(CheckBody(3000), "");
}

std::size_t refuseAbove = 0;
void* RefusingResize(void* block, std::size_t size) {
    return size > refuseAbove ? nullptr : std::realloc(block, size);
}

TEST_F(Failure, NoMemoryForTheAnnouncedLengthEndsTheHeaderRequest) {
    server.SetRoute("/m", TestRoute::Pattern(50000));
    refuseAbove = 10000;
    worker->settings.resizeBlock = &RefusingResize;
    worker->SetJob(server.Url("/m"), "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    EXPECT_TRUE(Logged("not enough memory (realloc returned NULL)\n"));
    EXPECT_EQ(LinesStartingWith("Err: ").size(), 1u);
    EXPECT_EQ(worker->lastResult.load(), CURLE_WRITE_ERROR);
    EXPECT_NE(worker->buffer.load(), nullptr);
    EXPECT_LE(worker->bufferSize.load(), 10000u);
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
}

TEST_F(Failure, NoMemoryWhileGrowingKeepsWhatWasStored) {
    auto route = TestRoute::Pattern(200000);
    route.framing = TestRoute::Framing::Chunked;
    server.SetRoute("/g", route);
    refuseAbove = 100000;
    worker->settings.resizeBlock = &RefusingResize;
    worker->SetJob(server.Url("/g"), "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA_FIRST));
    EXPECT_TRUE(Logged("not enough memory (realloc returned NULL)\n"));
    EXPECT_EQ(LinesStartingWith("Err: "), std::vector<std::string>{ErrLine(CURLE_WRITE_ERROR)});
    const std::uint32_t stored = worker->lastByte.load();
    EXPECT_GT(stored, 0u);
    EXPECT_LT(stored, 100000u);
    EXPECT_EQ(worker->bufferSize.load(), stored + 1);
    EXPECT_EQ(CheckBody(stored), "");
}

TEST_F(Failure, TooLargeLengthFailsTheDownloadWithoutAllocating) {
    auto route = TestRoute::Pattern(0);
    route.headers.emplace_back("Content-Length", "5000000000");
    server.SetRoute("/huge", route);
    refuseAbove = 1 << 20;  // room for the header text only
    worker->settings.resizeBlock = &RefusingResize;
    worker->SetJob(server.Url("/huge"), "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    EXPECT_TRUE(Logged(" --- CONTENT LENGTH: 5000000000"));
    EXPECT_TRUE(Logged("content length too large (4294967294 bytes at most): download failed"));
    EXPECT_FALSE(Logged("not enough memory (realloc returned NULL)\n"));
    EXPECT_EQ(worker->failed.load(), 1);
    EXPECT_EQ(worker->contentLength.load(), 0u);
    EXPECT_LT(worker->bufferSize.load(), 4096u);
    EXPECT_EQ(worker->lastResult.load(), 0);
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
}

CURL* FailingEasyInit() {
    return nullptr;
}

TEST_F(Failure, EasyInitFailureMakesNoRequest) {
    server.SetRoute("/e", TestRoute::Pattern(10));
    worker->settings.easyInit = &FailingEasyInit;
    worker->SetJob(server.Url("/e"), "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    EXPECT_EQ(LinesStartingWith("Err: "), std::vector<std::string>{"Err: curl_easy_init failed, no request made"});
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
