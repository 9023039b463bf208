// Automatic retries of one download through the real worker: a server that
// fails twice with 503 and then serves, a try that breaks off keeping its
// bytes, a server's Retry-After, and failures that end the download at
// once. The waits are those of the download's own clock, which the test
// moves a second per round.
#include <filesystem>
#include <memory>

#include "DownloadFixture.h"
#include "downloads/RetryPolicy.h"
#include "downloads/SequencerState.h"

namespace {

constexpr std::uint64_t kLength = 300000;

class RetryTest : public DownloadFixture {
protected:
    void SetUp() override {
        DownloadFixture::SetUp();
        clockStep = std::chrono::seconds(1);
    }

    // Attaches `d` with `retries` allowed and notes the clock at each of its
    // header requests.
    void Start(TDownload& d, const std::string& path, int retries) {
        settings.retries = retries;
        Attach(d, trace, http.Url(path));
        d.retrySettings = &settings;
        auto said = d.hooks.log;
        d.hooks.log = [this, said](const std::string& line) {
            if (line == "STEP_DOWNLOAD_HEADER") headerAt.push_back(clock);
            if (line.compare(0, 4, "try ") == 0) failedAt.push_back(clock);
            said(line);
        };
    }

    std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : trace.lines)
            if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
        return found;
    }

    TRetrySettings settings;
    DownloadTrace trace;
    // The download's clock at each header request and at each failed try.
    std::vector<std::chrono::steady_clock::time_point> headerAt, failedAt;
};

TEST_F(RetryTest, ServerThatFailsTwiceWith503ThenServesGivesTheFileAfterTwoRetriesWithTheirWaits) {
    TestRoute failing = TestRoute::Error(503);
    failing.changeAfter = 2;  // the first two header requests
    failing.changed = std::make_shared<TestRoute>(TestRoute::Pattern(kLength));
    http.SetRoute("/f.bin", failing);
    TDownload d;
    Start(d, "/f.bin", 5);
    ASSERT_GT(RunToIdle(d), 0) << "did not end";

    EXPECT_TRUE(d.finishWrote);
    EXPECT_TRUE(BodyIs(OutDir() + "/f.bin", kLength));
    EXPECT_EQ(LinesStartingWith("try "),
              (std::vector<std::string>{
                  "try 1 failed (HTTP 503 Service Unavailable), retrying in 0:05 (try 2 of 6)",
                  "try 2 failed (HTTP 503 Service Unavailable), retrying in 0:10 (try 3 of 6)"}));
    ASSERT_EQ(headerAt.size(), 3u);
    ASSERT_EQ(failedAt.size(), 2u);
    // The clock moves a second a round: each try begins in the round its
    // wait ends.
    EXPECT_EQ(headerAt[1] - failedAt[0], std::chrono::seconds(5));
    EXPECT_EQ(headerAt[2] - failedAt[1], std::chrono::seconds(10));
    std::vector<std::string> order;
    for (const RecordedRequest& r : http.Requests()) order.push_back(r.method);
    EXPECT_EQ(order, (std::vector<std::string>{"HEAD", "HEAD", "HEAD", "GET"}));
    EXPECT_EQ(trace.ends, 1);
    EXPECT_EQ(CountOf(trace.lines, "Download terminated"), 0);
}

TEST_F(RetryTest, ATryThatBreaksOffKeepsItsBytesForTheNext) {
    // The first GET is cut after 100000 bytes; its resume gets a 503; the
    // next try's header request finds the same file again.
    TestRoute serving = TestRoute::Pattern(kLength);
    serving.etag = "\"v1\"";
    TestRoute cut = serving;
    cut.dropAfter = 100000;
    TestRoute busy = TestRoute::Error(503);
    cut.changeAfter = 2;   // the HEAD and the cut GET
    busy.changeAfter = 3;  // ... and the resume that got the 503
    busy.changed = std::make_shared<TestRoute>(serving);
    cut.changed = std::make_shared<TestRoute>(busy);
    http.SetRoute("/k.bin", cut);
    TDownload d;
    Start(d, "/k.bin", 2);
    ASSERT_GT(RunToIdle(d), 0) << "did not end";

    EXPECT_TRUE(BodyIs(OutDir() + "/k.bin", kLength));
    const std::vector<RecordedRequest> requests = http.Requests("/k.bin");
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[2].range, "bytes=100000-300000");
    EXPECT_EQ(requests[3].method, "HEAD");
    // The second try goes on from the bytes on disk, named by their version:
    // the 503's own page was never stored among them.
    EXPECT_EQ(requests[4].range, "bytes=100000-300000");
    EXPECT_EQ(requests[4].ifRange, "\"v1\"");
    EXPECT_EQ(CountOf(trace.lines, "resuming from the partial file: 100000 bytes on disk"), 1);
}

TEST_F(RetryTest, AnErrorPageWhereTheBodyBeginsIsNoPartOfTheBytesKept) {
    // The header request finds the file; its first GET gets a 503 with a
    // page of its own; the next try gets the file.
    TestRoute serving = TestRoute::Pattern(kLength);
    TestRoute first = serving;
    TestRoute busy = TestRoute::Error(503);
    first.changeAfter = 1;
    busy.changeAfter = 2;
    busy.changed = std::make_shared<TestRoute>(serving);
    first.changed = std::make_shared<TestRoute>(busy);
    http.SetRoute("/p.bin", first);
    TDownload d;
    Start(d, "/p.bin", 1);
    ASSERT_GT(RunToIdle(d), 0) << "did not end";
    EXPECT_TRUE(d.finishWrote);
    EXPECT_TRUE(BodyIs(OutDir() + "/p.bin", kLength));
    const std::vector<RecordedRequest> requests = http.Requests("/p.bin");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].range, "bytes=0-300000");
}

TEST_F(RetryTest, RetryAfterOfTheServerIsTheWait) {
    TestRoute busy = TestRoute::Error(429);
    busy.headers = {{"Retry-After", "2"}};
    busy.changeAfter = 1;
    busy.changed = std::make_shared<TestRoute>(TestRoute::Pattern(kLength));
    http.SetRoute("/r.bin", busy);
    TDownload d;
    Start(d, "/r.bin", 1);
    ASSERT_GT(RunToIdle(d), 0) << "did not end";
    EXPECT_TRUE(d.finishWrote);
    EXPECT_EQ(LinesStartingWith("try "),
              (std::vector<std::string>{
                  "try 1 failed (HTTP 429 Too Many Requests), retrying in 0:02 (try 2 of 2)"}));
    ASSERT_EQ(headerAt.size(), 2u);
    ASSERT_EQ(failedAt.size(), 1u);
    EXPECT_EQ(headerAt[1] - failedAt[0], std::chrono::seconds(2));
}

struct AtOnceCase {
    const char* what;
    int status;
    int retries;
};

class FailsAtOnce : public RetryTest, public ::testing::WithParamInterface<AtOnceCase> {};

TEST_P(FailsAtOnce, WithoutAnotherTry) {
    http.SetRoute("/x.bin", TestRoute::Error(GetParam().status));
    TDownload d;
    Start(d, "/x.bin", GetParam().retries);
    ASSERT_GT(RunToIdle(d), 0) << "did not end";
    EXPECT_FALSE(d.finishWrote);
    EXPECT_EQ(d.outcome, TDownload::Outcome::Failed);
    EXPECT_EQ(http.Requests("/x.bin").size(), 1u) << GetParam().what;
    EXPECT_TRUE(LinesStartingWith("try ").empty());
    EXPECT_EQ(CountOf(trace.lines, "Download terminated"), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailsAtOnce,
                         ::testing::Values(AtOnceCase{"a 404 never passes", 404, 5},
                                           AtOnceCase{"an expired link", 403, 5},
                                           AtOnceCase{"no retries allowed: as before", 503, 0}));

TEST_F(RetryTest, TheLastTryThatFailsEndsTheDownloadAsFailed) {
    http.SetRoute("/down.bin", TestRoute::Error(500));
    TDownload d;
    Start(d, "/down.bin", 2);
    ASSERT_GT(RunToIdle(d), 0) << "did not end";
    EXPECT_EQ(d.outcome, TDownload::Outcome::Failed);
    EXPECT_EQ(d.endWords, "HTTP 500 Internal Server Error");
    EXPECT_EQ(http.Requests("/down.bin").size(), 3u);
    EXPECT_EQ(LinesStartingWith("try ").size(), 2u);
    EXPECT_EQ(trace.ends, 1);
}

TEST_F(RetryTest, CancelWhileWaitingEndsItAndRemovesThePartialFile) {
    TestRoute cut = TestRoute::Pattern(kLength);
    cut.dropAfter = 50000;
    cut.changeAfter = 2;
    cut.changed = std::make_shared<TestRoute>(TestRoute::Error(503));
    http.SetRoute("/c.bin", cut);
    TDownload d;
    Start(d, "/c.bin", 3);
    clockStep = std::chrono::milliseconds(0);  // the wait never ends by itself
    ASSERT_GT(RunToIdle({&d}, 200, [&d] { return d.seqState == SEQ_RETRY_WAIT; }), 0);
    EXPECT_GT(d.RetryLeft().count(), 0);
    d.Cancel(*worker);
    ASSERT_GT(RunToIdle(d), 0);
    EXPECT_EQ(d.outcome, TDownload::Outcome::Cancelled);
    EXPECT_EQ(trace.ends, 1);
    EXPECT_TRUE(trace.endedCancelled);
    // Nothing of it is left in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(OutDir()));
}

}  // namespace
