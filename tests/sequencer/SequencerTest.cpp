// The download sequencer tick by tick, with the real worker and the test
// HTTP server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>
#include <filesystem>
#include <ostream>
#include <thread>

#include "ServerForm.h"
#include "handoff/ProcessState.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"
#include "worker/LogQueue.h"
#include "worker/UThreadCurl.h"

namespace {

// A port on 127.0.0.1 where nothing listens.
int RefusingPort() {
    // The port in `a` is left at zero, so bind lets the kernel choose a free one. The socket never
    // calls listen and is closed before the number is returned, so a connection to that port meets
    // no listener and is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    // Overwrites `a` with the bound address, the only place where the chosen port can be read. It
    // comes back in network byte order, hence ntohs below.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// Counts whole lines that are equal, not lines that contain the text: "STEP_DOWNLOAD_DATA_FIRST"
// does not count as "STEP_DOWNLOAD_DATA".
qsizetype CountOf(const QStringList& lines, const QString& line) {
    return lines.count(line);
}

}  // namespace

class Sequencer : public ServerForm {
protected:
    // As a fixture member it is built before SetUp and destroyed after TearDown, so the worker is
    // deleted while the server still exists.
    TestHttpServer http;
};

// Follows one download through exactly three ticks and checks the state after each. Waiting for
// the worker between ticks makes the sequence fixed: each pass then finds the request posted by
// the pass before it already ended.
TEST_F(Sequencer, OneRequestDownloadRunsItsStepsBackToBack) {
    http.SetRoute("/one.bin", TestRoute::Pattern(5000));
    Download(http.Url("/one.bin"));
    // The click alone already takes the sequencer: readyForNext drops to 0 and the state is
    // SEQ_STEP1 before any tick has run.
    EXPECT_EQ(form->Downloads().readyForNext, 0);
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_STEP1);

    Tick();  // loads the job and posts the header request
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_WAIT_HEADER);
    EXPECT_TRUE(form->btDownload.Enabled());  // stays enabled: a click now queues a job
    WaitWorkerIdle();
    Tick();  // header seen, first data request posted
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_WATCH_DATA);
    // The name waits for the data request's headers.
    EXPECT_EQ(form->edOutfile.Text(), "");
    EXPECT_TRUE(form->btDownload.Enabled());
    WaitWorkerIdle();
    Tick();  // names the output, sees the whole body and finishes
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_IDLE);
    EXPECT_EQ(form->Downloads().readyForNext, 1);
    EXPECT_TRUE(form->btDownload.Enabled());

    const QString url = From8Bit(http.Url("/one.bin"));
    const QString path = From8Bit(OutDir() + "/one.bin");
    const QStringList log = NewLog();
    EXPECT_TRUE(InOrder(log, {"download step 1", "download step 2", "STEP_DOWNLOAD_HEADER",
                              " --- CONTENT LENGTH: 5000", "HTTP code: 200", "STEP_DOWNLOAD_DATA_FIRST",
                              "HEADER: HTTP/1.1 206 Partial Content", "UNESCAPE: " + url, "download step 3",
                              "FINISHED, writing file: " + path}));
    // The single data request brought all 5000 bytes, so no restart may be logged.
    EXPECT_EQ(CountOf(log, "--- unfinished download, restart curl ---"), 0);
    EXPECT_TRUE(BodyIs(To8Bit(path), 5000));
    EXPECT_EQ(form->edOutfile.Text(), "one.bin");
    EXPECT_EQ(exitCode, 0);
    // One HEAD for the length and one data request. The 206 in the log above shows that even the
    // first data request asks for a range.
    ASSERT_EQ(http.Requests("/one.bin").size(), 2u);
    EXPECT_EQ(http.Requests("/one.bin")[0].method, "HEAD");
}

// Covers the window between posting the data request and the worker taking it, when the shared
// record still holds the header request's byte count and end status.
TEST_F(Sequencer, TickRightAfterThePostTakesNoCountFromTheHeaderRequest) {
    // The header text alone is longer than this body: a count left from the
    // header request would look like an over-length, and its status like
    // the data request's end.
    http.SetRoute("/tiny.bin", TestRoute::Pattern(10));
    form->edOutfile.SetText("tiny.bin");
    Download(http.Url("/tiny.bin"));
    Tick();  // loads the job and posts the header request
    WaitWorkerIdle();
    // The hold must come after the wait above. Set earlier, it could stop the header request
    // itself, and the next tick would not reach SEQ_WATCH_DATA.
    HoldWorkerCommands();  // the first data request is posted but not yet taken
    Tick();
    ASSERT_EQ(form->Downloads().Current().seqState, SEQ_WATCH_DATA);
    // These two asserts prove that the stale values really are there. Without them the five ticks
    // below could pass without testing anything.
    ASSERT_GT(form->Downloads().Current().Record().lastByte.load(), 10u);
    ASSERT_EQ(form->Downloads().Current().Record().status.load(), CURL_TERMINATED);
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_WATCH_DATA);
    EXPECT_FALSE(NewLog().contains("--- unfinished download, restart curl ---"));
    ReleaseWorkerCommands();
    // RunToIdle gives the number of ticks used, at least 1, or -1 when the download did not end,
    // so a result above 0 means it finished.
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(BodyIs(OutDir() + "/tiny.bin", 10));
}

// The 30000 bytes arrive as 0-9999, 10000-19999 and 20000-29999. The connection is dropped after
// each part, but the third drop finds the body complete, so only two restarts follow.
TEST_F(Sequencer, BodyInThreeRequestsIsResumedTwice) {
    TestRoute route = TestRoute::Pattern(30000);
    route.dropAfter = 10000;
    route.dropOn = TestRoute::DropOn::EveryGet;
    http.SetRoute("/three.bin", route);
    form->edOutfile.SetText("three.bin");
    Download(http.Url("/three.bin"));
    ASSERT_GT(RunToIdle(), 0);

    const QStringList log = NewLog();
    EXPECT_EQ(CountOf(log, "--- unfinished download, restart curl ---"), 2);
    EXPECT_TRUE(InOrder(
        log, {"STEP_DOWNLOAD_DATA_FIRST", "--- unfinished download, restart curl ---", "STEP_DOWNLOAD_DATA",
              "--- unfinished download, restart curl ---", "STEP_DOWNLOAD_DATA", "download step 3"}));
    EXPECT_TRUE(BodyIs(OutDir() + "/three.bin", 30000));
    const auto requests = http.Requests("/three.bin");
    // Index 0 is the header request and index 1 the first data request, so the two resumed ones
    // are 2 and 3. Each starts at the number of bytes already held. The range ends at the length,
    // 30000, and not at the last byte's index, 29999.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].range.value_or(""), "bytes=10000-30000");
    EXPECT_EQ(requests[3].range.value_or(""), "bytes=20000-30000");
    EXPECT_EQ(exitCode, 0);
}

TEST_F(Sequencer, ChattyServerDownloadCompletesWithTheExtraHeaderLinesCounted) {
    TestRoute chatty = TestRoute::Pattern(100);
    // Adds the headers X0 to X19999, far more than the log's cap for one response.
    for (int i = 0; i < 20000; ++i) chatty.headers.emplace_back("X" + std::to_string(i), "1");
    http.SetRoute("/chatty.bin", chatty);
    Download(http.Url("/chatty.bin"));
    ASSERT_GT(RunToIdle(), 0);

    const QStringList log = NewLog();
    EXPECT_TRUE(
        InOrder(log, {"STEP_DOWNLOAD_HEADER", "HTTP code: 200", "STEP_DOWNLOAD_DATA_FIRST", "download step 3",
                      "FINISHED, writing file: " + From8Bit(OutDir() + "/chatty.bin")}));
    EXPECT_TRUE(BodyIs(OutDir() + "/chatty.bin", 100));
    // Two responses (header request and data request), each logged up to
    // its cap, the rest of each in one count line.
    EXPECT_EQ(log.filter(QRegularExpression("^HEADER: ")).size(), 400);
    const QStringList counts = log.filter(QRegularExpression("^\\.\\.\\. \\d+ more header lines$"));
    ASSERT_EQ(counts.size(), 2);
    // Each response has the 20000 extra headers plus its status line, so more than 20000 lines.
    // Less the 200 logged, over 19800 must be in the count. Splitting "... N more header lines" at
    // spaces puts N at index 1.
    for (const QString& line : counts) EXPECT_GT(line.split(' ')[1].toInt(), 19800) << line.toStdString();
}

// A failing status ends the download within the tick that reads it: no data request is posted, and
// step 3 runs in the same pass.
TEST_F(Sequencer, NotFoundEndsInThePassThatSeesTheHeader) {
    http.SetRoute("/missing", TestRoute::Error(404));
    form->edOutfile.SetText("missing.bin");
    Download(http.Url("/missing"));
    Tick();
    EXPECT_FALSE(NewLog().contains("HTTP code: 404"));
    WaitWorkerIdle();
    Tick();
    EXPECT_TRUE(InOrder(NewLog(), {"HTTP code: 404", "download step 3", "Download terminated"}));
    // Guards against the finish running a second time, which the order check above would let
    // through.
    EXPECT_EQ(CountOf(NewLog(), "download step 3"), 1);
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_IDLE);
    EXPECT_TRUE(form->btDownload.Enabled());
    EXPECT_FALSE(std::filesystem::exists(OutDir() + "/missing.bin"));
    // The header request's own bytes are no over-length.
    EXPECT_EQ(exitCode, 0);
    // Only the header request reached the server.
    EXPECT_EQ(http.Requests("/missing").size(), 1u);
}

// The route announces 500 bytes but carries 1000. The excess must set exitCode to -1, yet the file
// still gets the announced 500 bytes.
TEST_F(Sequencer, LongerBodyThanAnnouncedSetsExitCodeAndSkipsTheStatusLine) {
    TestRoute route = TestRoute::Pattern(1000);
    route.framing = TestRoute::Framing::Chunked;
    route.headers = {{"Content-Length", "500"}};
    route.honourRange = false;
    http.SetRoute("/long.bin", route);
    form->edOutfile.SetText("long.bin");
    Download(http.Url("/long.bin"));
    Tick();  // loads the job and posts the header request
    // How many passes the body takes depends on the worker's pace; the one
    // that sees the excess moves to the finish and writes no status line.
    QString before;
    for (int n = 0; n < 40 && form->Downloads().Current().seqState != SEQ_STEP3; ++n) {
        WaitWorkerIdle();
        // Taken anew before each tick, so after the loop it holds the caption from just before the
        // pass that saw the excess. An equal caption then proves that this pass wrote no status
        // line.
        before = form->Label1.Caption();
        Tick();
    }
    EXPECT_EQ(exitCode, -1);
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_STEP3);
    EXPECT_EQ(form->Label1.Caption(), before);
    // The finish runs in this tick, which writes the status line again and returns to idle.
    Tick();
    EXPECT_NE(form->Label1.Caption(), before);
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_IDLE);
    // The announced length is what is written.
    EXPECT_TRUE(BodyIs(OutDir() + "/long.bin", 500));
}

// The body is far longer than announced and stalls after 300000 bytes, so the request does not end
// by itself. The sequencer has to cut it while it is still receiving, and the worker must be
// usable for another download afterwards.
TEST_F(Sequencer, EndlessBodyIsCutAndTheNextDownloadStillRuns) {
    TestRoute endless = TestRoute::Pattern(64 << 20);
    endless.framing = TestRoute::Framing::Chunked;
    endless.headers = {{"Content-Length", "500"}};
    endless.honourRange = false;
    endless.stallAfter = 300000;
    http.SetRoute("/endless.bin", endless);
    http.SetRoute("/next.bin", TestRoute::Pattern(2000));
    form->edOutfile.SetText("endless.bin");
    Download(http.Url("/endless.bin"));
    Tick();  // loads the job and posts the header request
    WaitWorkerIdle();
    Tick();
    TTransferRecord* first = &form->Downloads().Current().Record();
    // WaitWorkerIdle would time out here, because the stalled request keeps its command pending.
    // The test waits for the received byte count instead.
    ASSERT_TRUE(Eventually([first] { return first->lastByte.load() >= 300000; }));
    const auto started = std::chrono::steady_clock::now();
    Tick();  // the over-length is seen while the request still receives
    EXPECT_EQ(exitCode, -1);
    ASSERT_EQ(form->Downloads().Current().seqState, SEQ_STEP3);
    // The worker needs real time to give up the request, so up to 20 ticks run 50 ms apart, about
    // one second in all. The limit of 3 seconds below shows that the cut does not wait for the
    // server.
    for (int i = 0; i < 20 && form->Downloads().Current().seqState != SEQ_IDLE; ++i) {
        Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(form->Downloads().Current().seqState, SEQ_IDLE);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(BodyIs(OutDir() + "/endless.bin", 500));

    form->edOutfile.SetText("next.bin");
    Download(http.Url("/next.bin"));
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_TRUE(BodyIs(OutDir() + "/next.bin", 2000));
    EXPECT_EQ(exitCode, -1);  // nothing sets it back
}

struct NoLengthCase {
    const char* name;
    TestRoute::Framing framing;
    std::uint64_t dropAfter;
    bool saved;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// NoLengthCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const NoLengthCase& c, std::ostream* os) {
    *os << c.name;
}

// SetUp and TearDown run for each parameter, so every case has its own server, slot, window and
// output folder.
class NoContentLength : public Sequencer, public ::testing::WithParamInterface<NoLengthCase> {};

// With no announced length, only the way the transfer ends tells whether the body is complete. A
// dropped one is neither resumed nor saved in part, and exitCode stays 0 in every case.
TEST_P(NoContentLength, CleanEndSavesEveryByteATransferErrorNothing) {
    const NoLengthCase& c = GetParam();
    TestRoute route = TestRoute::Pattern(70000);
    route.framing = c.framing;
    route.dropAfter = c.dropAfter;
    http.SetRoute("/nolength.bin", route);
    form->edOutfile.SetText("nolength.bin");
    Download(http.Url("/nolength.bin"));
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_EQ(exitCode, 0);
    const QStringList log = NewLog();
    EXPECT_EQ(CountOf(log, "--- unfinished download, restart curl ---"), 0);
    if (c.saved) {
        EXPECT_TRUE(BodyIs(OutDir() + "/nolength.bin", 70000));
    } else {
        EXPECT_TRUE(InOrder(log, {"download step 3", "Download terminated"}));
        EXPECT_FALSE(std::filesystem::exists(OutDir() + "/nolength.bin"));
    }
}

// In the last case the connection drops after 30000 of 70000 bytes, before the closing chunk,
// which makes it a transfer error. The names become part of the test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bodies, NoContentLength,
    ::testing::Values(NoLengthCase{"CloseDelimited", TestRoute::Framing::CloseDelimited, TestRoute::kNever,
                                   true},
                      NoLengthCase{"Chunked", TestRoute::Framing::Chunked, TestRoute::kNever, true},
                      NoLengthCase{"ChunkedDropped", TestRoute::Framing::Chunked, 30000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sequencer, DownloadWithoutProgressGivesUpAfterTenRequests) {
    TestRoute route = TestRoute::Pattern(1000);
    // Every GET is cut before its first body byte, so no data request makes progress.
    route.dropAfter = 0;
    route.dropOn = TestRoute::DropOn::EveryGet;
    http.SetRoute("/dead.bin", route);
    form->edOutfile.SetText("dead.bin");
    Download(http.Url("/dead.bin"));
    ASSERT_GT(RunToIdle(), 0);
    const QStringList log = NewLog();
    EXPECT_TRUE(InOrder(log, {"ERROR: no progress, giving up", "download step 3", "Download terminated"}));
    // The first of the ten data requests is logged as STEP_DOWNLOAD_DATA_FIRST, which leaves nine
    // lines of this text.
    EXPECT_EQ(CountOf(log, "STEP_DOWNLOAD_DATA"), 9);
    EXPECT_EQ(http.Requests("/dead.bin").size(), 11u);  // the header request and ten data requests
    EXPECT_FALSE(std::filesystem::exists(OutDir() + "/dead.bin"));
    EXPECT_EQ(form->Downloads().readyForNext, 1);
}

TEST_F(Sequencer, ProgressResetsTheNoProgressCount) {
    // Ten requests that add four bytes each: never one without progress.
    TestRoute route = TestRoute::Pattern(40);
    // 40 bytes at 4 per request take ten data requests, the same number that ends a download
    // without progress. The count must therefore follow requests that added nothing, not requests
    // in total.
    route.dropAfter = 4;
    route.dropOn = TestRoute::DropOn::EveryGet;
    http.SetRoute("/slow.bin", route);
    form->edOutfile.SetText("slow.bin");
    Download(http.Url("/slow.bin"));
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_FALSE(NewLog().contains("ERROR: no progress, giving up"));
    EXPECT_TRUE(BodyIs(OutDir() + "/slow.bin", 40));
}

// The second click falls between the first click and the first tick. It must not start the
// download again, so there is one step 1 and one pair of header and data requests.
TEST_F(Sequencer, TwoClicksBeforeATickStartOneDownload) {
    http.SetRoute("/twice.bin", TestRoute::Pattern(100));
    form->edOutfile.SetText("twice.bin");
    Download(http.Url("/twice.bin"));
    form->btDownload.Click();
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_EQ(CountOf(NewLog(), "download step 1"), 1);
    EXPECT_EQ(http.Requests("/twice.bin").size(), 2u);
}

// Without any response there is no status to report, so the log shows code 0. A refused connection
// leaves exitCode at 0, unlike a body that is too long.
TEST_F(Sequencer, RefusedConnectionFailsWithoutAFile) {
    form->edOutfile.SetText("refused.bin");
    Download("http://127.0.0.1:" + std::to_string(RefusingPort()) + "/refused.bin");
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_TRUE(InOrder(NewLog(), {"HTTP code: 0", "download step 3", "Download terminated"}));
    EXPECT_FALSE(std::filesystem::exists(OutDir() + "/refused.bin"));
    EXPECT_EQ(exitCode, 0);
}

TEST_F(Sequencer, IdleTickDrainsTheLogAndWritesOnlyTheStatusLine) {
    logQueue->Append("from the worker");
    Tick();
    // Compares the complete list, so an idle tick that added a line of its own would fail here.
    EXPECT_EQ(NewLog(), QStringList{"from the worker"});
    EXPECT_EQ(form->Label1.Caption(), "Content-Length : 0 , que: 0, last byte: 0, progress: 0%");
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_IDLE);
}

// The drain processes window messages, so a tick can start inside another tick. The inner one must
// go on with the lines still queued, and no step may run twice.
TEST_F(Sequencer, TickReenteredFromTheDrainKeepsEveryLineOnceInOrder) {
    TestRoute silent = TestRoute::Pattern(10);
    silent.stallBeforeHeaders = true;  // the header request stays open throughout
    http.SetRoute("/silent", silent);
    // Queued before the first tick, so these must be the first four lines in the log, whichever of
    // the two ticks takes them.
    for (const char* line : {"one", "two", "three", "four"}) logQueue->Append(line);
    int inner = 0;
    // Runs inside the outer tick's first ProcessMessages.
    QTimer::singleShot(0, form.get(), [&] {
        ++inner;
        Tick();
    });
    form->btDownload.Click();
    form->ComboBox1.SetText(From8Bit(http.Url("/silent")));
    Tick();
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(NewLog().mid(0, 4), (QStringList{"one", "two", "three", "four"}));
    // The inner tick took STEP1 and STEP2; the outer one waits for the header.
    EXPECT_EQ(CountOf(NewLog(), "download step 1"), 1);
    EXPECT_EQ(CountOf(NewLog(), "download step 2"), 1);
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_WAIT_HEADER);
    // Shows that the status line was still written although the ticks were nested.
    EXPECT_TRUE(form->Label1.Caption().startsWith("Content-Length : "));
}

TEST_F(Sequencer, CloseDuringTheDrainStopsTheRestOfTheTick) {
    Post({http.Url("/waiting.bin")});
    form->Downloads().readyForNext = 0;  // a download runs: the job waits in the queue
    Tick();
    ASSERT_EQ(form->Downloads().WaitingCount(), 1u);
    // Set by hand so that this tick would log "download step 1" if it went on after the drain.
    // That gives the check for the missing line its meaning.
    form->Downloads().Current().seqState = SEQ_STEP1;
    logQueue->Append("one");
    logQueue->Append("two");
    const QString status = form->Label1.Caption();
    // The close runs when the drain processes messages after adding "one", so "two" is still in
    // the queue at that moment.
    QTimer::singleShot(0, form.get(), [&] { form->close(); });
    Tick();
    EXPECT_TRUE(form->Closed());
    EXPECT_TRUE(form->Downloads().Closed());
    // Closing drops the job that was waiting.
    EXPECT_EQ(form->Downloads().WaitingCount(), 0u);
    EXPECT_FALSE(NewLog().contains("download step 1"));
    EXPECT_EQ(form->Label1.Caption(), status);
    EXPECT_FALSE(form->threadCurl->Started());
    Tick();  // a later tick touches nothing
    // The intake's four lines, then "one"; "two" was never taken off.
    EXPECT_EQ(NewLog().size(), 5);
    EXPECT_EQ(NewLog().last(), "one");
    std::string rest;
    // Takes the line from the queue itself, which proves that it was left there and not removed
    // and lost.
    EXPECT_TRUE(logQueue->TakeFirst(&rest));
    EXPECT_EQ(rest, "two");
}
