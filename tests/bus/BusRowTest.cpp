// A download as the bus tells it: its state as one word for scripts, why
// it failed, and its row's figures.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bus/BusRow.h"
#include "downloads/Download.h"
#include "downloads/SequencerState.h"
#include "worker/TransferRecord.h"

namespace {

// Checks how a download's internal fields become what a script reads on the bus, without a server
// or a bus. Each case changes a default TDownload through its set function, and the parameterised
// test compares BusStateWord and BusReason with the expected texts. The ReadBusRow tests below
// fill in downloads by hand at three points of their life, finished, running and waiting, and show
// which fields the path, the URL and the byte figures are taken from.
struct StateCase {
    const char* name;
    std::function<void(TDownload&)> set;
    const char* state;
    const char* reason;
};

class BusStateWordTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(BusStateWordTest, SaysTheStateInOneWordAndWhyItFailed) {
    const StateCase& c = GetParam();
    TDownload download;
    c.set(download);
    // The word is a C string, so it is compared by content; EXPECT_EQ would compare the pointers.
    EXPECT_STREQ(BusStateWord(download), c.state);
    EXPECT_EQ(BusReason(download), c.reason);
}

// Puts a download in the running state at the given sequencer step. The step then decides the
// word: SEQ_WAIT_HEADER and SEQ_WATCH_DATA read as "downloading", SEQ_STEP3 as "finishing".
void Running(TDownload& d, std::int32_t seq) {
    d.keeping = TDownload::Keeping::Running;
    d.begun = true;
    d.seqState = seq;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusStateWordTest,
    ::testing::Values(
        StateCase{"Waiting", [](TDownload& d) { d.keeping = TDownload::Keeping::Waiting; }, "waiting", ""},
        StateCase{"PausedInTheQueue",
                  [](TDownload& d) {
                      d.keeping = TDownload::Keeping::Waiting;
                      // The flag wins over the place in the queue: Waiting alone reads "waiting",
                      // with paused set it reads "paused".
                      d.paused = true;
                  },
                  "paused", ""},
        // Paused after it had begun: back in the queue, bytes kept.
        StateCase{"PausedAfterItBegan",
                  [](TDownload& d) {
                      d.keeping = TDownload::Keeping::Waiting;
                      d.begun = true;
                      d.paused = true;
                  },
                  "paused", ""},
        StateCase{"Dispatched", [](TDownload& d) { d.keeping = TDownload::Keeping::Dispatched; }, "starting",
                  ""},
        StateCase{"AskingTheServer", [](TDownload& d) { Running(d, SEQ_WAIT_HEADER); }, "downloading", ""},
        StateCase{"Body", [](TDownload& d) { Running(d, SEQ_WATCH_DATA); }, "downloading", ""},
        StateCase{"Finishing", [](TDownload& d) { Running(d, SEQ_STEP3); }, "finishing", ""},
        StateCase{"Pausing",
                  [](TDownload& d) {
                      Running(d, SEQ_WATCH_DATA);
                      // The same step without this flag reads "downloading", so a pause that is
                      // asked for but not yet done must be looked at before the step.
                      d.pausePending = true;
                  },
                  "pausing", ""},
        StateCase{"Cancelling",
                  [](TDownload& d) {
                      Running(d, SEQ_WATCH_DATA);
                      // As with a pending pause, the pending cancel hides the step until the
                      // download has really ended.
                      d.cancelPending = true;
                  },
                  "cancelling", ""},
        StateCase{"Finished", [](TDownload& d) { d.outcome = TDownload::Outcome::Finished; }, "finished", ""},
        StateCase{"Cancelled",
                  [](TDownload& d) {
                      d.outcome = TDownload::Outcome::Cancelled;
                      // The end words are set, yet the expected reason is empty: a reason is given
                      // for a failure, not for a cancel.
                      d.endWords = "cancelled";
                  },
                  "cancelled", ""},
        StateCase{"FailedWithAnAnswer",
                  [](TDownload& d) {
                      d.outcome = TDownload::Outcome::Failed;
                      d.endWords = "HTTP 404 Not Found";
                  },
                  "failed", "HTTP 404 Not Found"},
        // A refusal's words are its log line; the reason needs no "ERROR".
        StateCase{"FailedByARefusal",
                  [](TDownload& d) {
                      d.outcome = TDownload::Outcome::Failed;
                      // The leading "ERROR: " is cut and the rest passes unchanged, including the
                      // later colon before the URL.
                      d.endWords = "ERROR: only http and https URLs can be downloaded: ftp://x";
                  },
                  "failed", "only http and https URLs can be downloaded: ftp://x"}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST(ReadBusRow, AFinishedRowNamesItsPublishedFileAndItsWholeSize) {
    TDownload download;
    download.id = 7;
    download.begun = true;
    download.texts.url = "http://127.0.0.1/a.bin";
    download.job.url = "http://127.0.0.1/a.bin";
    download.job.folder = "/data";
    // Folder and name together would give "/data/a.bin". The end path differs on purpose, so the
    // test can tell which of the two the row reports.
    download.job.name = "a.bin";
    download.outcome = TDownload::Outcome::Finished;
    download.endPath = "/data/a (1).bin";
    // One figure feeds both columns: a finished row shows 12345 of 12345, although no transfer
    // record was filled in here.
    download.endSize = 12345;
    const BusRow row = ReadBusRow(download);
    EXPECT_EQ(row.id, 7u);
    EXPECT_EQ(row.url, "http://127.0.0.1/a.bin");
    // Where it was published, not where it was meant to go.
    EXPECT_EQ(row.path, "/data/a (1).bin");
    EXPECT_EQ(row.state, "finished");
    EXPECT_EQ(row.bytes, 12345u);
    EXPECT_EQ(row.total, 12345u);
    EXPECT_EQ(row.speed, 0u);
}

TEST(ReadBusRow, ARunningRowCountsItsBodyBytesAndNamesWhereTheyGo) {
    TDownload download;
    download.id = 3;
    download.begun = true;
    download.keeping = TDownload::Keeping::Running;
    download.seqState = SEQ_WATCH_DATA;
    download.job.url = "http://127.0.0.1/b.bin";
    download.job.folder = "/data";
    download.job.name = "b.bin";
    download.dataWatch.posted = STEP_DOWNLOAD_DATA_FIRST;
    download.Record().contentLength.store(1000);
    // With 400 of 1000 bytes stored in the transfer record, the row must show 400 as bytes and
    // 1000 as total. The end fields are left unset, so the figures cannot come from there.
    download.Record().lastByte.store(400);
    const BusRow row = ReadBusRow(download);
    EXPECT_EQ(row.state, "downloading");
    EXPECT_EQ(row.path, "/data/b.bin");
    EXPECT_EQ(row.bytes, 400u);
    EXPECT_EQ(row.total, 1000u);
}

TEST(ReadBusRow, AWaitingRowHasOnlyItsJobsUrl) {
    TDownload download;
    download.id = 9;
    download.keeping = TDownload::Keeping::Waiting;
    // Only the texts hold the URL at this point; job.url is still empty, so a waiting row has to
    // read it from the texts.
    download.texts.url = "http://127.0.0.1/c.bin";
    download.texts.outFolder = "/data";
    const BusRow row = ReadBusRow(download);
    EXPECT_EQ(row.url, "http://127.0.0.1/c.bin");
    // An output folder was asked for, but job has no folder or name yet, so the path stays empty
    // instead of showing a folder without a file.
    EXPECT_EQ(row.path, "");
    EXPECT_EQ(row.state, "waiting");
    EXPECT_EQ(row.bytes, 0u);
    EXPECT_EQ(row.total, 0u);
}

}  // namespace
