// The cells of a download list row as pure functions of its facts: the
// state in words a user reads, the name before and after it is known, and
// the figures only while they mean something.
#include <gtest/gtest.h>

#include "downloads/SequencerState.h"
#include "window/DownloadRowText.h"

namespace {

using Keeping = TDownload::Keeping;
using Outcome = TDownload::Outcome;

// The base of the running rows. A length of 0 stands for a length the server has not told, and a
// rate of 0 for no measured speed, so the defaults describe a download about which no figures are
// known.
RowFacts Running(std::int32_t state, std::uint64_t got = 0, std::uint64_t length = 0, double rate = 0) {
    RowFacts f;
    f.keeping = Keeping::Running;
    f.begun = true;
    f.seqState = state;
    f.got = got;
    f.length = length;
    f.rate = rate;
    return f;
}

// The size of an ended download goes into endSize, while got, length and rate keep their defaults.
// A test that wants leftovers from the run has to set them itself afterwards.
RowFacts Ended(Outcome outcome, std::uint64_t size = 0) {
    RowFacts f;
    f.begun = true;
    f.outcome = outcome;
    f.endSize = size;
    return f;
}

// The end words are no part of the facts: they travel as the second argument of RowStateText and
// matter in the rows that ended as failed or cancelled.
struct StateCase {
    const char* what;
    RowFacts facts;
    std::string endWords;
    std::string expected;
};

class RowState : public ::testing::TestWithParam<StateCase> {};

TEST_P(RowState, SaysWhereTheDownloadStandsInWords) {
    EXPECT_EQ(RowStateText(GetParam().facts, GetParam().endWords), GetParam().expected);
}

RowFacts Waiting() {
    RowFacts f;
    f.keeping = Keeping::Waiting;
    return f;
}

// The count is put into words from the second connection on: 1 gives plain "downloading", 4 gives
// "downloading, 4 connections".
RowFacts Connected(int connections) {
    RowFacts f = Running(SEQ_WATCH_DATA, 10, 100);
    f.connections = connections;
    return f;
}

// Bytes are already there (10 of 100), so the idle requests alone turn "downloading" into
// "retrying (3 of 10)". The 10 is not among the facts set here; it comes from the code that makes
// the text.
RowFacts Retrying(int idle) {
    RowFacts f = Running(SEQ_WATCH_DATA, 10, 100);
    f.idleRequests = idle;
    return f;
}

// The wait is given in seconds and shown as minutes and seconds: 20 becomes "0:20" and 300 becomes
// "5:00". The next two numbers are the coming try and the total, in that order.
RowFacts WaitingForTry(std::int64_t seconds, int nextTry, int tries) {
    RowFacts f = Running(SEQ_RETRY_WAIT);
    f.retryInSeconds = seconds;
    f.nextTry = nextTry;
    f.tries = tries;
    return f;
}

// The sequencer state still says that data is arriving, so this row holds only if the pending
// pause is looked at before the state.
RowFacts Pausing() {
    RowFacts f = Running(SEQ_WATCH_DATA, 10, 100);
    f.pausePending = true;
    return f;
}

// Built on Waiting, so the paused flag alone decides between "paused" and "waiting".
RowFacts PausedWaiting() {
    RowFacts f = Waiting();
    f.paused = true;
    return f;
}

// As with a pending pause, the transfer's state is left as it was and the flag has to win over it.
RowFacts Cancelling() {
    RowFacts f = Running(SEQ_WATCH_DATA, 10, 100);
    f.cancelPending = true;
    return f;
}

// A failure's words follow "failed: ", with a leading "ERROR: " taken off first, and without words
// the colon goes too. A cancelled download shows "cancelled" once, with no "failed" before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowState,
    ::testing::Values(
        StateCase{"waiting", Waiting(), "", "waiting"},
        StateCase{"header", Running(SEQ_WAIT_HEADER), "", "asking the server"},
        StateCase{"first data", Running(SEQ_WAIT_DATA), "", "downloading"},
        StateCase{"body", Running(SEQ_WATCH_DATA, 10, 100), "", "downloading"},
        StateCase{"resumes", Retrying(3), "", "retrying (3 of 10)"},
        StateCase{"waits for its next try", WaitingForTry(20, 2, 5), "", "retrying in 0:20 (try 2 of 5)"},
        StateCase{"waits minutes", WaitingForTry(300, 9, 21), "", "retrying in 5:00 (try 9 of 21)"},
        StateCase{"one connection", Connected(1), "", "downloading"},
        StateCase{"over several", Connected(4), "", "downloading, 4 connections"},
        StateCase{"finish", Running(SEQ_STEP3), "", "finishing"},
        StateCase{"cancel pressed", Cancelling(), "", "cancelling"},
        StateCase{"pause pressed", Pausing(), "", "pausing"},
        StateCase{"paused in the queue", PausedWaiting(), "", "paused"},
        StateCase{"finished", Ended(Outcome::Finished, 5), "", "finished"},
        StateCase{"cancelled", Ended(Outcome::Cancelled), "cancelled", "cancelled"},
        StateCase{"404", Ended(Outcome::Failed), "HTTP 404 Not Found", "failed: HTTP 404 Not Found"},
        StateCase{"refused", Ended(Outcome::Failed),
                  "ERROR: only http and https URLs can be downloaded: ftp://h/x",
                  "failed: only http and https URLs can be downloaded: ftp://h/x"},
        StateCase{"no words", Ended(Outcome::Failed), "", "failed"}),
    [](const auto& info) {
        std::string name = info.param.what;
        // GoogleTest takes just ASCII letters, digits and underscores in a parameter's name, so
        // "first data" becomes "first_data". Two descriptions that differ in punctuation alone
        // would become the same name, which it refuses. The cast is needed because isalnum is
        // undefined for negative values.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Each expectation leaves the stronger sources empty, so the next one in line has to supply the
// name. An outfile with a folder is cut to its last part: "/data/x.iso" shows as "x.iso".
TEST(RowName, TheKnownNameElseTheGivenOutfileElseWhatTheUrlGives) {
    EXPECT_EQ(RowNameText("report.pdf", "", "http://h/dl?id=7"), "report.pdf");
    EXPECT_EQ(RowNameText("", "/data/x.iso", "http://h/dl"), "x.iso");
    EXPECT_EQ(RowNameText("", "given.bin", "http://h/dl"), "given.bin");
    // Before the server has offered a name: the URL's, as the naming makes it.
    EXPECT_EQ(RowNameText("", "", "http://h/path/my%20file.tar.gz?x=1"), "my_file.tar.gz");
    // A URL that ends at its host's slash has no last part to use, so the fixed fallback name
    // appears.
    EXPECT_EQ(RowNameText("", "", "http://h/"), "outfile");
}

TEST(RowFigures, SizeAndProgressFollowWhatIsKnown) {
    // Waiting: nothing is known yet.
    EXPECT_EQ(RowSizeText(Waiting()), "");
    // No value is different from 0: the share is unknown here, not known to be nothing.
    EXPECT_EQ(RowPercent(Waiting()), std::nullopt);
    EXPECT_EQ(RowProgressText(Waiting()), "");
    // Running with a length: the share; without one: the bytes so far.
    const RowFacts known = Running(SEQ_WATCH_DATA, 2500, 10000, 1500);
    // The units count in thousands, not in 1024s: 10000 bytes are "10.0 kB".
    EXPECT_EQ(RowSizeText(known), "10.0 kB");
    // 2500 of 10000 bytes is a quarter, hence 25.
    EXPECT_EQ(RowPercent(known), 25);
    EXPECT_EQ(RowProgressText(known), "25%");
    const RowFacts unknown = Running(SEQ_WATCH_DATA, 1200000, 0, 1500);
    EXPECT_EQ(RowSizeText(unknown), "");
    EXPECT_EQ(RowPercent(unknown), std::nullopt);
    EXPECT_EQ(RowProgressText(unknown), "1.2 MB");
    // Ended: the file's size and a full bar; a failed one shows no bar.
    EXPECT_EQ(RowSizeText(Ended(Outcome::Finished, 3000)), "3.0 kB");
    EXPECT_EQ(RowPercent(Ended(Outcome::Finished, 3000)), 100);
    RowFacts failed = Ended(Outcome::Failed);
    // These figures would make a share of 40 percent, so the empty result below comes from the
    // outcome and not from missing numbers.
    failed.got = 40;
    failed.length = 100;
    EXPECT_EQ(RowPercent(failed), std::nullopt);
    EXPECT_EQ(RowSizeText(failed), "");  // the length of an error page is no file's
}

TEST(RowFigures, APausedDownloadKeepsItsShareInView) {
    // Starts as a running download and is then put back to waiting, so the bytes, the length and
    // the rate of 1500 all stay set. The empty speed and time below therefore follow from its no
    // longer running.
    RowFacts paused = Running(SEQ_IDLE, 4000, 10000, 1500);
    paused.keeping = Keeping::Waiting;
    paused.paused = true;
    EXPECT_EQ(RowStateText(paused, ""), "paused");
    EXPECT_EQ(RowPercent(paused), 40);
    EXPECT_EQ(RowSizeText(paused), "10.0 kB");
    EXPECT_EQ(RowSpeedText(paused), "");
    EXPECT_EQ(RowTimeLeftText(paused), "");
    // Waiting again after a resume: its share still shows until it runs.
    paused.paused = false;
    EXPECT_EQ(RowStateText(paused, ""), "waiting");
    EXPECT_EQ(RowPercent(paused), 40);
}

TEST(RowFigures, SpeedAndTimeLeftOnlyWhileRunningWithARate) {
    const RowFacts known = Running(SEQ_WATCH_DATA, 2500, 10000, 1500);
    EXPECT_EQ(RowSpeedText(known), "1.5 kB/s");
    // 7500 bytes are left, and at 1500 bytes a second they take 5 seconds.
    EXPECT_EQ(RowTimeLeftText(known), "0:05 left");
    EXPECT_EQ(RowSpeedText(Running(SEQ_WATCH_DATA, 2500, 10000, 0)), "");
    // With a rate of 0 there is nothing to divide the remaining bytes by, so the cell stays empty.
    EXPECT_EQ(RowTimeLeftText(Running(SEQ_WATCH_DATA, 2500, 10000, 0)), "");
    // An ended download keeps its last rate in its meter: not shown.
    RowFacts done = Ended(Outcome::Finished, 10000);
    done.rate = 1500;
    done.length = 10000;
    EXPECT_EQ(RowSpeedText(done), "");
    EXPECT_EQ(RowTimeLeftText(done), "");
}

}  // namespace
