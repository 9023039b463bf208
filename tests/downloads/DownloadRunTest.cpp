// One download object through a whole job, pass by pass, with the real
// worker loop and the test HTTP server: its states, its log lines in
// order, its hooks, and the file it leaves.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <ostream>

#include "DownloadFixture.h"
#include "downloads/SequencerState.h"

namespace {

namespace fs = std::filesystem;

class DownloadRun : public DownloadFixture {};

TEST_F(DownloadRun, WholeJobStepsThroughItsStatesAndSaysItsLinesInOrder) {
    http.SetRoute("/one.bin", TestRoute::Pattern(5000));
    TDownload d;
    DownloadTrace trace;
    Attach(d, trace, http.Url("/one.bin"));
    const std::string path = OutDir() + "/one.bin";

    // Each pass runs while the next state can act; it waits for the worker
    // between them, so the states a pass leaves are fixed.
    std::vector<std::int32_t> afterPass;
    std::vector<bool> finishedIn;
    for (int n = 0; n < 3; ++n) {
        finishedIn.push_back(Pass(d));
        afterPass.push_back(d.seqState);
        ASSERT_TRUE(WaitRequestEnded(d)) << "request did not end";
    }
    EXPECT_EQ(afterPass, (std::vector<std::int32_t>{SEQ_WAIT_HEADER, SEQ_WATCH_DATA, SEQ_IDLE}));
    EXPECT_EQ(finishedIn, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(trace.stateAtBegin, SEQ_STEP1);
    EXPECT_EQ(trace.stateAtDerive, SEQ_WATCH_DATA);

    // The download's own lines, exactly, and the state each was said in up
    // to the data request.
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"download step 1", "download step 2", "STEP_DOWNLOAD_HEADER",
                                                     "HTTP code: 200", "STEP_DOWNLOAD_DATA_FIRST",
                                                     "UNESCAPE: " + http.Url("/one.bin"), "download step 3",
                                                     "FINISHED, writing file: " + path}));
    ASSERT_GE(trace.statesAtLines.size(), 5u);
    EXPECT_EQ(std::vector<std::int32_t>(trace.statesAtLines.begin(), trace.statesAtLines.begin() + 5),
              (std::vector<std::int32_t>{SEQ_STEP1, SEQ_STEP2, SEQ_STEP2, SEQ_WAIT_HEADER, SEQ_WAIT_HEADER}));
    // With the worker's lines between them, as a window's log shows them.
    EXPECT_TRUE(InOrder(log, {"download step 1", "download step 2", "STEP_DOWNLOAD_HEADER",
                              " --- CONTENT LENGTH: 5000", "HTTP code: 200", "STEP_DOWNLOAD_DATA_FIRST",
                              "HEADER: HTTP/1.1 206 Partial Content", "UNESCAPE: " + http.Url("/one.bin"),
                              "download step 3", "FINISHED, writing file: " + path}));
    // Its own log holds the same, the worker's lines of its requests too.
    const std::vector<std::string> own(d.OwnLog().begin(), d.OwnLog().end());
    EXPECT_EQ(own, log);

    EXPECT_EQ(trace.begins, 1);
    EXPECT_EQ(trace.derives, 1);
    EXPECT_EQ(trace.finishes, 1);
    EXPECT_EQ(trace.ends, 1);
    EXPECT_FALSE(trace.endedCancelled);
    EXPECT_TRUE(d.finishWrote);
    EXPECT_EQ(d.job.name, "one.bin");
    EXPECT_TRUE(BodyIs(path, 5000));
    // Only the published file is left: the partial file and its record went.
    EXPECT_EQ(std::distance(fs::directory_iterator(OutDir()), fs::directory_iterator()), 1);

    const TDownloadCounters c = d.Counters();
    EXPECT_EQ(c.contentLength, 5000u);
    EXPECT_EQ(c.bodyBytes, 5000u);
    EXPECT_EQ(c.lastResult, 0);
    const auto requests = http.Requests("/one.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "GET");

    // An idle download stays idle: a later pass says nothing and ends nothing.
    const std::size_t said = trace.lines.size();
    EXPECT_FALSE(Pass(d));
    EXPECT_EQ(trace.lines.size(), said);
    EXPECT_EQ(trace.ends, 1);
}

// A port on 127.0.0.1 where nothing listens.
int RefusingPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

struct HeaderFailure {
    const char* what;
    int status;  // the server's answer; 0: no server at all
    const char* codeLine;
};

// Names the case in failure messages.
void PrintTo(const HeaderFailure& c, std::ostream* os) {
    *os << c.what;
}

class HeaderRequestFails : public DownloadFixture, public ::testing::WithParamInterface<HeaderFailure> {};

TEST_P(HeaderRequestFails, EndsFailedWithNoFileAndNoDataRequest) {
    const HeaderFailure& c = GetParam();
    std::string url = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/gone.bin";
    if (c.status != 0) {
        http.SetRoute("/gone.bin", TestRoute::Error(c.status));
        url = http.Url("/gone.bin");
    }
    TDownload d;
    DownloadTrace trace;
    Attach(d, trace, url, "gone.bin");
    ASSERT_GT(RunToIdle(d), 0) << "did not end";

    EXPECT_TRUE(InOrder(trace.lines, {"STEP_DOWNLOAD_HEADER", c.codeLine, "download step 3", "Download terminated"}));
    EXPECT_EQ(CountStartingWith(trace.lines, "STEP_DOWNLOAD_DATA"), 0);
    EXPECT_EQ(CountStartingWith(trace.lines, "FINISHED"), 0);
    EXPECT_EQ(trace.ends, 1);
    EXPECT_FALSE(d.finishWrote);
    EXPECT_EQ(d.Record().failed.load(), 1);
    // Nothing was stored: no output, no partial file.
    EXPECT_FALSE(fs::exists(OutDir()) && !fs::is_empty(OutDir()));
    if (c.status != 0) {
        EXPECT_EQ(http.Requests("/gone.bin").size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, HeaderRequestFails,
                         ::testing::Values(HeaderFailure{"NotFound", 404, "HTTP code: 404"},
                                           HeaderFailure{"ServerError", 500, "HTTP code: 500"},
                                           HeaderFailure{"Refused", 0, "HTTP code: 0"}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(DownloadRun, BodyCutShortIsResumedFromWhereItStoppedAndEndsWhole) {
    TestRoute route = TestRoute::Pattern(30000);
    route.dropAfter = 10000;  // the first GET only
    http.SetRoute("/cut.bin", route);
    TDownload d;
    DownloadTrace trace;
    Attach(d, trace, http.Url("/cut.bin"));
    ASSERT_GT(RunToIdle(d), 0) << "did not end";

    const std::string path = OutDir() + "/cut.bin";
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"download step 1", "download step 2", "STEP_DOWNLOAD_HEADER",
                                                     "HTTP code: 200", "STEP_DOWNLOAD_DATA_FIRST",
                                                     "UNESCAPE: " + http.Url("/cut.bin"),
                                                     "--- unfinished download, restart curl ---", "STEP_DOWNLOAD_DATA",
                                                     "download step 3", "FINISHED, writing file: " + path}));
    EXPECT_TRUE(BodyIs(path, 30000));
    EXPECT_EQ(trace.ends, 1);
    const auto requests = http.Requests("/cut.bin");
    ASSERT_EQ(requests.size(), 3u);
    // The resume asks for the rest only.
    EXPECT_EQ(requests[2].range.value_or("").rfind("bytes=10000-", 0), 0u) << requests[2].range.value_or("(none)");
}

TEST_F(DownloadRun, CancelDuringTheBodyEndsCancelledAndRemovesThePartialFile) {
    // The body stops at the server after its first bytes: the data request
    // runs until the cancel aborts it.
    TestRoute route = TestRoute::Pattern(100000);
    route.holdAfter = 1000;
    route.release = std::make_shared<std::atomic<bool>>(false);
    http.SetRoute("/held.bin", route);
    TDownload d;
    DownloadTrace trace;
    Attach(d, trace, http.Url("/held.bin"));
    ASSERT_GT(RunToIdle({&d}, 200, [&d] { return d.dataWatch.posted != STEP_NONE; }), 0);
    ASSERT_TRUE(Eventually([&d] { return d.Record().lastByte.load() >= 1000; })) << "no body bytes came";
    ASSERT_TRUE(fs::exists(OutDir()) && !fs::is_empty(OutDir())) << "no partial file to remove";

    d.Cancel(*worker);
    ASSERT_GT(RunToIdle(d), 0) << "the cancel did not end the download";

    EXPECT_TRUE(InOrder(trace.lines, {"STEP_DOWNLOAD_DATA_FIRST", "Download cancelled", "download step 3",
                                      "Download terminated"}));
    EXPECT_EQ(CountOf(trace.lines, "--- unfinished download, restart curl ---"), 0);
    EXPECT_EQ(trace.ends, 1);
    EXPECT_TRUE(trace.endedCancelled);
    EXPECT_TRUE(d.cancelled);
    EXPECT_FALSE(d.finishWrote);
    EXPECT_TRUE(fs::is_empty(OutDir()));
    EXPECT_EQ(http.Requests("/held.bin").size(), 2u);  // no resume after the cancel
}

TEST_F(DownloadRun, NonHttpUrlIsRefusedAtTheFirstStepWithoutARequest) {
    TDownload d;
    DownloadTrace trace;
    Attach(d, trace, "file:///etc/passwd");
    ASSERT_GT(RunToIdle(d), 0);

    EXPECT_EQ(trace.lines, (std::vector<std::string>{"download step 1",
                                                     "ERROR: only http and https URLs can be downloaded: "
                                                     "file:///etc/passwd"}));
    EXPECT_EQ(trace.refusals, 1);
    EXPECT_EQ(trace.ends, 0);
    EXPECT_EQ(d.seqState, SEQ_IDLE);
    EXPECT_FALSE(fs::exists(OutDir()));
}

}  // namespace
