// The worker thread's requests against the test server: what is sent,
// what is logged, what is stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WorkerFixture.h"

namespace {

const char kUserAgent[] = "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.7.8) Gecko/20050511 Firefox/1.0.4";

using Transfer = WorkerFixture;

TEST_F(Transfer, KnownLengthAsksForTheWholeRangeAndStoresTheBody) {
    server.SetRoute("/f.bin", TestRoute::Pattern(5000));
    EXPECT_EQ(Download(server.Url("/f.bin")), 1);
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
    // The whole body still comes as 206, because the GET carries a Range header even when it
    // starts at 0.
    EXPECT_EQ(worker->httpCode.load(), 206);
    EXPECT_EQ(worker->failed.load(), 0);
    EXPECT_EQ(worker->contentLength.load(), 5000u);
    EXPECT_EQ(worker->lastByte.load(), 5000u);
    EXPECT_EQ(worker->lastResult.load(), 0);
    EXPECT_EQ(CheckBody(5000), "");
    // The upper end is the length itself, not the last offset 4999. HTTP allows a range to reach
    // past the end, and the server cuts it to what it has.
    EXPECT_EQ(LinesStartingWith("Autorange: "), std::vector<std::string>{"Autorange: 0-5000"});
    EXPECT_TRUE(Logged(" --- CONTENT LENGTH: 5000"));
    EXPECT_TRUE(LinesStartingWith("Err: ").empty());

    auto requests = server.Requests();
    // One HEAD to learn the length, then one GET. The HEAD asks for no range.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_FALSE(requests[0].range.has_value());
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].range.value_or(""), "bytes=0-5000");
    for (const auto& r : requests) {
        EXPECT_EQ(r.userAgent.value_or(""), kUserAgent);
        EXPECT_FALSE(r.referer.has_value());
        EXPECT_FALSE(r.cookie.has_value());
    }
}

TEST_F(Transfer, RefererAndCookieGoWithEveryRequest) {
    auto route = TestRoute::Pattern(20000);
    // Each GET breaks off after 7000 bytes, so the body arrives as 7000, 14000 and 20000: three
    // data requests, which is the number Download returns.
    route.dropAfter = 7000;
    route.dropOn = TestRoute::DropOn::EveryGet;
    server.SetRoute("/r", route);
    EXPECT_EQ(Download(server.Url("/r"), "http://127.0.0.1/page", "sid=42; lang=en"), 3);
    EXPECT_EQ(CheckBody(20000), "");
    auto requests = server.Requests();
    // The HEAD and the three GETs. A resumed request has to carry both headers as well.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.referer.value_or("<none>"), "http://127.0.0.1/page");
        EXPECT_EQ(r.cookie.value_or("<none>"), "sid=42; lang=en");
    }
}

TEST_F(Transfer, HeaderStepCountsTheHeaderTextThenFirstDataStartsAtZero) {
    auto route = TestRoute::Pattern(64);
    route.headers.emplace_back("Content-Disposition", "attachment; filename=\"report.pdf\"");
    server.SetRoute("/h", route);
    Load(server.Url("/h"), "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    EXPECT_EQ(worker->step.load(), STEP_DOWNLOAD_HEADER);
    EXPECT_EQ(worker->httpCode.load(), 200);
    EXPECT_EQ(worker->DispositionName(), "report.pdf");
    // Every header line passed through the write callback: counted, not stored.
    std::uint64_t headerBytes = 0;
    // The log puts the 8 characters of "HEADER: " in front and drops the 2 of the line ending.
    // "HEADER: HTTP/1.1 200 OK" has 23 characters and stands for 17 bytes received; the blank line
    // at the end counts 2.
    for (const auto& line : LinesStartingWith("HEADER: ")) headerBytes += line.size() - 8 + 2;
    EXPECT_EQ(worker->lastByte.load(), headerBytes);
    EXPECT_EQ(worker->writeOffset.load(), headerBytes);
    EXPECT_EQ(StoredSize(), 0u);
    EXPECT_TRUE(Logged("HEADER: HTTP/1.1 200 OK"));
    EXPECT_TRUE(Logged("HEADER: "));
    EXPECT_TRUE(Logged("Accept-Ranges: bytes\r\n"));

    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA_FIRST));
    // 64, not 64 on top of the header bytes: the first data step sets the count back to zero,
    // otherwise the body would be written behind a gap.
    EXPECT_EQ(worker->lastByte.load(), 64u);
    EXPECT_EQ(CheckBody(64), "");
}

struct FramingCase {
    const char* name;
    TestRoute::Framing framing;
};

void PrintTo(const FramingCase& c, std::ostream* os) {
    *os << c.name;
}

class UnknownLength : public WorkerFixture, public ::testing::WithParamInterface<FramingCase> {};

// Neither framing announces a length, so contentLength stays 0, meaning unknown. Without an end to
// ask for, no range is sent, and the end of the transfer decides what is whole.
TEST_P(UnknownLength, AsksForNoRangeAndCollectsTheWholeBody) {
    auto route = TestRoute::Pattern(300000);
    route.framing = GetParam().framing;
    server.SetRoute("/u", route);
    EXPECT_EQ(Download(server.Url("/u")), 1);
    EXPECT_EQ(worker->contentLength.load(), 0u);
    EXPECT_EQ(worker->rangeEnd.load(), 0u);
    EXPECT_EQ(worker->lastByte.load(), 300000u);
    EXPECT_EQ(StoredSize(), 300000u);
    EXPECT_EQ(CheckBody(300000), "");
    EXPECT_TRUE(LinesStartingWith("Autorange: ").empty());
    EXPECT_TRUE(LinesStartingWith("Err: ").empty());
    for (const auto& r : server.Requests()) EXPECT_FALSE(r.range.has_value()) << r.method;
}

INSTANTIATE_TEST_SUITE_P(Framings, UnknownLength,
                         ::testing::Values(FramingCase{"CloseDelimited", TestRoute::Framing::CloseDelimited},
                                           FramingCase{"Chunked", TestRoute::Framing::Chunked}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transfer, CompleteBodyGivesNothingToDoWithoutContactingTheServer) {
    server.SetRoute("/n", TestRoute::Pattern(1000));
    Download(server.Url("/n"));
    ASSERT_EQ(worker->lastByte.load(), 1000u);
    // Counted here, so that the comparison at the end covers the data step alone and not the
    // download before it.
    const auto before = server.Requests().size();
    // lastByte and contentLength are both 1000, so the step has no bytes left to ask for and still
    // finishes normally.
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA));
    EXPECT_TRUE(Logged("nothing to do"));
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
    EXPECT_EQ(server.Requests().size(), before);
}

TEST_F(Transfer, FailedDownloadMakesNoFurtherRequest) {
    server.SetRoute("/gone", TestRoute::Error(404));
    Load(server.Url("/gone"), "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    EXPECT_EQ(worker->httpCode.load(), 404);
    EXPECT_EQ(worker->failed.load(), 1);
    const auto logged = Log().size();
    // The command is still taken and completed, so a caller waiting for it does not hang; the
    // failed mark from the 404 only keeps it from doing any work.
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA_FIRST));
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(Log().size(), logged);
    EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
}

TEST_F(Transfer, ErrorStatusBodyStillReachesTheFile) {
    server.SetRoute("/500", TestRoute::Error(500));
    Load(server.Url("/500"), "", "");
    // Set before Resume, so the worker finds the command when it wakes. No header step comes
    // first, so this GET is what meets the error status.
    worker->command.store(STEP_DOWNLOAD_DATA_FIRST);
    worker->Resume();
    ASSERT_TRUE(WaitUntil([&] { return worker->command.load() == STEP_NONE; }, std::chrono::seconds(20)));
    EXPECT_EQ(worker->httpCode.load(), 500);
    EXPECT_EQ(worker->failed.load(), 1);
    // 100 is more than the 10 bytes of the body, so anything stored after them would show up too.
    EXPECT_EQ(Stored(100), "error 500\n");
    // To libcurl a 500 answer is a completed transfer, so the failure shows in `failed` and
    // httpCode and not here.
    EXPECT_EQ(worker->lastResult.load(), 0);
}

// Header lines that look like a status or a length without being one:
// the download goes on with the real ones.
struct MisleadingCase {
    const char* name;
    std::pair<std::string, std::string> header;
};

void PrintTo(const MisleadingCase& c, std::ostream* os) {
    *os << c.name;
}

class MisleadingHeader : public WorkerFixture, public ::testing::WithParamInterface<MisleadingCase> {};

// The extra header is sent along with the real status and length, so the values checked here show
// which of them the worker took.
TEST_P(MisleadingHeader, LeavesTheDownloadWhole) {
    auto route = TestRoute::Pattern(100000);
    route.headers.push_back(GetParam().header);
    server.SetRoute("/m.bin", route);
    EXPECT_EQ(Download(server.Url("/m.bin")), 1);
    EXPECT_EQ(worker->failed.load(), 0);
    EXPECT_EQ(worker->httpCode.load(), 206);
    EXPECT_EQ(worker->contentLength.load(), 100000u);
    EXPECT_EQ(worker->lastByte.load(), 100000u);
    EXPECT_EQ(CheckBody(100000), "");
    EXPECT_TRUE(LinesStartingWith("Err: ").empty());
    const auto requests = server.Requests("/m.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range.value_or(""), "bytes=0-100000");
}

// The Via value contains "HTTP/1.1" followed by something that is no status, and the other name
// ends in "Content-Length". If such text counted anywhere in a line, the second case would give a
// length of 400000 and a request for bytes=0-400000.
INSTANTIATE_TEST_SUITE_P(
    Lines, MisleadingHeader,
    ::testing::Values(MisleadingCase{"ViaNamesAPort", {"Via", "HTTP/1.1 edge-cache:8443"}},
                      MisleadingCase{"StoredLengthOfAnotherCopy", {"X-Goog-Stored-Content-Length", "400000"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
