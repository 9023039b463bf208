// The job queue's turn of a tick, with the real slot: intake, dispatch into
// the window's fields, the listing, pause and the published length.
#include <atomic>
#include <cstring>
#include <ostream>

#include "ServerForm.h"
#include "handoff/ProcessState.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"

namespace {

// Posts jobs through the slot one at a time, gives the form its turn and compares the log, the
// fields, the listing and the published length with expected values. A job goes from the slot into
// the waiting queue, which logs the intake lines, and from there into the form's fields once
// readyForNext is 1 and the pause box is clear, which logs the dispatch lines. The table test
// plays the end of each download by hand, so that the next job can go out. The remaining tests
// each take one rule: releasing the pause, the length of an emptied queue, held and abandoned
// slots, and a job queued before the window exists.
QStringList IntakeLines(const JobTexts& j) {
    return {"Data in to que:", "url: " + From8Bit(j.url), "referer: " + From8Bit(j.referer),
            "out file: " + From8Bit(j.outFile)};
}

// The step lines at the end come from Timer1Timer, not from the dispatch itself, so a test that
// expects this whole list has to call it.
QStringList DispatchLines(const JobTexts& j) {
    return {"Downloading:",
            "url: " + From8Bit(j.url),
            "referer: " + From8Bit(j.referer),
            "out file: " + From8Bit(j.outFile),
            "download step 1",
            "download step 2",
            "STEP_DOWNLOAD_HEADER"};
}

// Fields as the user left them before the queue's turn.
const QString kTypedUrl = "http://127.0.0.1:9/typed";
const QString kTypedFolder = "/typed/folder";
const QString kTypedCookie = "typed=cookie";
const QString kTypedComment = "typed comment";

// One row of the table. The defaults keep the typed texts except for outfile, which is empty
// because a dispatch overwrites the typed name; a row that dispatches nothing must therefore set
// outfile to typed.bin itself.
struct QueueCase {
    const char* name;
    std::vector<JobTexts> jobs;  // posted one per tick
    bool busy = false;           // a download runs throughout
    bool paused = false;
    int ticksAfter = 0;  // further ticks after the last post
    QStringList log;     // every line the turns append to Memo1
    QString listing;     // Memo2
    QString url = kTypedUrl, outfile, folder = kTypedFolder, cookie = kTypedCookie, comment = kTypedComment;
    int folderFromJob = 0;
    std::int32_t queueLength = 0;
    std::size_t waiting = 0;
    char fillUrl = 0;  // fill the url field to its last byte with this, no NUL
};

void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}

// These are filled by position: url, referer and out file, then folder, cookie, comment and, last,
// the name hint.
const JobTexts kFull{"http://127.0.0.1:9/full.bin", "http://ref.example/", "full.bin", "", "", "", ""};
const JobTexts kU1{"http://127.0.0.1:9/u1"}, kU2{"http://127.0.0.1:9/u2"}, kU3{"http://127.0.0.1:9/u3"};
const JobTexts kHintAndFile{"http://127.0.0.1:9/h", "", "x.bin", "", "", "", "Report 1"};
const JobTexts kHintOnly{"http://127.0.0.1:9/h", "", "", "", "", "", "Report 1"};
const JobTexts kWithFolder{"http://127.0.0.1:9/f", "", "", "/dl/a", "c=1", "note", ""};

// Expected logs are put together in turn order. A job taken in on an idle form goes out in the
// same tick, so its dispatch lines follow its intake lines directly; a busy or paused row has
// intake lines only.
std::vector<QueueCase> Cases() {
    std::vector<QueueCase> cases;
    {
        QueueCase c{"OneJobOnAnIdleServerIsTakenInAndStartedInOneTick", {kFull}};
        c.log = IntakeLines(kFull) + DispatchLines(kFull);
        c.url = From8Bit(kFull.url);
        c.outfile = "full.bin";
        // A dispatch writes cookie and comment even if the job has none, which wipes the typed
        // ones. An empty job folder, in contrast, leaves the typed folder standing.
        c.cookie = c.comment = "";
        cases.push_back(c);
    }
    {
        QueueCase c{"ThreeJobsWhileADownloadRunsAreListedOldestFirst", {kU1, kU2, kU3}, true};
        // The turn that takes in the third job starts with two waiting, so one more tick is needed
        // before 3 is published.
        c.ticksAfter = 1;
        c.log = IntakeLines(kU1) + IntakeLines(kU2) + IntakeLines(kU3);
        c.listing = From8Bit(kU1.url + "\n" + kU2.url + "\n" + kU3.url + "\n");
        c.outfile = "typed.bin";
        c.queueLength = 3;
        c.waiting = 3;
        cases.push_back(c);
    }
    {
        QueueCase c{"PausedQueueTakesInAndListsButDispatchesNothing", {kU1, kU2}, false, true};
        c.log = IntakeLines(kU1) + IntakeLines(kU2);
        c.listing = From8Bit(kU1.url + "\n" + kU2.url + "\n");
        c.outfile = "typed.bin";
        // The length is counted at the start of a turn, before the slot is taken in: the second
        // turn starts with one job waiting and ends with two, hence 1 here and 2 in waiting.
        c.queueLength = 1;
        c.waiting = 2;
        cases.push_back(c);
    }
    {
        QueueCase c{"OutFileOfTheJobWinsOverItsNameHint", {kHintAndFile}};
        c.log = IntakeLines(kHintAndFile) + DispatchLines(kHintAndFile);
        c.url = From8Bit(kHintAndFile.url);
        c.outfile = "x.bin";
        c.cookie = c.comment = "";
        cases.push_back(c);
    }
    {
        QueueCase c{"NameHintIsSanitisedIntoAnEmptyOutFile", {kHintOnly}};
        c.log = IntakeLines(kHintOnly) + DispatchLines(kHintOnly);
        c.url = From8Bit(kHintOnly.url);
        // The space of "Report 1" turns into an underscore. The log lines above still show an
        // empty out file, because they print the job's own text and not the field.
        c.outfile = "Report_1";
        c.cookie = c.comment = "";
        cases.push_back(c);
    }
    {
        QueueCase c{"NeitherOutFileNorHintLeavesTheFieldEmpty", {kU1}};
        c.log = IntakeLines(kU1) + DispatchLines(kU1);
        c.url = From8Bit(kU1.url);
        c.cookie = c.comment = "";
        cases.push_back(c);
    }
    {
        QueueCase c{"JobFolderCookieAndCommentFillTheFields", {kWithFolder}};
        c.log = IntakeLines(kWithFolder) + DispatchLines(kWithFolder);
        c.url = From8Bit(kWithFolder.url);
        c.folder = "/dl/a";
        c.cookie = "c=1";
        c.comment = "note";
        c.folderFromJob = 1;
        cases.push_back(c);
    }
    {
        QueueCase c{"JobWithoutFolderAfterOneWithKeepsTheFolder", {kWithFolder, kU1}};
        c.log = IntakeLines(kWithFolder) + DispatchLines(kWithFolder) + IntakeLines(kU1) + DispatchLines(kU1);
        c.url = From8Bit(kU1.url);
        // The second job brings no folder, so the field keeps /dl/a from the first while
        // folderFromJob is expected back at 0. The first job's cookie and comment do not survive.
        c.folder = "/dl/a";
        c.cookie = c.comment = "";
        cases.push_back(c);
    }
    {
        QueueCase c{"UrlThatFillsItsFieldIsReadWhole", {kU1}};
        c.fillUrl = 'a';
        // The test overwrites the posted url with 'a' up to the last byte of the array, so no NUL
        // ends it. Reading has to stop at the array's size: 1024 characters, neither cut short nor
        // run on into the next member.
        const JobTexts seen{std::string(1024, 'a')};
        c.log = IntakeLines(seen) + DispatchLines(seen);
        c.url = QString(1024, QLatin1Char('a'));
        c.cookie = c.comment = "";
        cases.push_back(c);
    }
    return cases;
}

}  // namespace

class JobQueueTurn : public ServerForm, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(JobQueueTurn, MatchesTheQueueRules) {
    const QueueCase& c = GetParam();
    form->ComboBox1.SetText(kTypedUrl);
    form->edOutfile.SetText("typed.bin");
    form->edOutFolder.SetText(kTypedFolder);
    form->edCookie.SetText(kTypedCookie);
    form->edComment.SetText(kTypedComment);
    form->cbPause.SetChecked(c.paused);
    form->Downloads().lastFolder = "/last/used";
    // With readyForNext at 0 a turn still takes jobs in but sends none out, which is how a running
    // download looks to the queue.
    if (c.busy) form->Downloads().readyForNext = 0;
    HoldWorkerCommands();
    for (const JobTexts& job : c.jobs) {
        Post(job, [&c](JobRecord& record) {
            if (c.fillUrl) std::memset(record.url, c.fillUrl, sizeof record.url);
        });
        form->PollQueue();
        if (!c.busy && !c.paused) {
            // Act as if each dispatched download had run: its first steps (up
            // to the header request) in this tick, then the finish. The
            // worker's own lines of that request are not the queue's.
            form->Timer1Timer();
            // The order matters: discarding the log before the worker is idle would let its late
            // lines slip into NewLog, which is compared as a whole below.
            ReleaseWorkerCommands();
            WaitWorkerIdle();
            DiscardWorkerLog();
            HoldWorkerCommands();
            form->Downloads().Current().seqState = SEQ_IDLE;
            // The row with two jobs depends on this. With the flag still at 0 the second job would
            // be taken in and then stay waiting, as in the busy row.
            form->Downloads().readyForNext = 1;
        }
        // Intake does not depend on dispatch: the slot must be free again after each turn, even
        // when the queue is paused or busy, so that the next client can post.
        EXPECT_EQ(jobSlot.LoadState(), SLOT_FREE);
    }
    for (int i = 0; i < c.ticksAfter; ++i) form->PollQueue();

    EXPECT_EQ(NewLog(), c.log);
    EXPECT_EQ(form->Memo2.Text(), c.listing);
    EXPECT_EQ(form->ComboBox1.Text(), c.url);
    EXPECT_EQ(form->edOutfile.Text(), c.outfile);
    EXPECT_EQ(form->edOutFolder.Text(), c.folder);
    EXPECT_EQ(form->edCookie.Text(), c.cookie);
    EXPECT_EQ(form->edComment.Text(), c.comment);
    EXPECT_EQ(form->Downloads().folderFromJob, c.folderFromJob);
    EXPECT_EQ(std::atomic_ref<std::int32_t>(slotView->queueLength).load(), c.queueLength);
    EXPECT_EQ(form->Downloads().WaitingCount(), c.waiting);
    const bool dispatched = !c.busy && !c.paused;
    // A dispatch writes lastFolder into the label. Without one the label keeps its initial
    // caption, so this also shows that a blocked queue left it alone.
    EXPECT_EQ(form->Label6.Caption(), dispatched ? QString("Last folder: /last/used") : QString("Label6"));
}

INSTANTIATE_TEST_SUITE_P(Cases, JobQueueTurn, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

class JobQueueTick : public ServerForm {};

TEST_F(JobQueueTick, UncheckingPauseDispatchesTheFirstWaitingJobOnTheNextTick) {
    form->cbPause.SetChecked(true);
    Post(kU1);
    form->PollQueue();
    Post(kU2);
    form->PollQueue();
    form->PollQueue();
    // The pause leaves the ready flag alone: both jobs wait because of the box, not because a
    // download runs.
    EXPECT_EQ(form->Downloads().readyForNext, 1);
    EXPECT_EQ(form->Downloads().WaitingCount(), 2u);
    form->cbPause.SetChecked(false);
    form->PollQueue();
    EXPECT_EQ(form->ComboBox1.Text(), From8Bit(kU1.url));
    EXPECT_EQ(form->Downloads().readyForNext, 0);
    // PollQueue only sets the sequencer going. The first step would run in Timer1Timer, which this
    // test does not call, so the state is still the starting one.
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_STEP1);
    EXPECT_EQ(form->Memo2.Text(), From8Bit(kU2.url + "\n"));
}

// A turn publishes its count only if a job is waiting when it starts. The number thus goes 1, 2, 1
// and then stays at 1 through two turns with an empty queue, instead of dropping to 0.
TEST_F(JobQueueTick, LengthKeepsItsLastCountOnceTheQueueRunsDry) {
    form->Downloads().readyForNext = 0;
    Post(kU1);
    form->PollQueue();
    Post(kU2);
    form->PollQueue();  // one waiting at the start of this turn
    EXPECT_EQ(std::atomic_ref<std::int32_t>(slotView->queueLength).load(), 1);
    form->Downloads().readyForNext = 1;
    form->PollQueue();  // two waiting; dispatches the first
    EXPECT_EQ(std::atomic_ref<std::int32_t>(slotView->queueLength).load(), 2);
    form->Downloads().readyForNext = 1;
    form->PollQueue();  // dispatches the last
    EXPECT_EQ(std::atomic_ref<std::int32_t>(slotView->queueLength).load(), 1);
    EXPECT_EQ(form->Memo2.Text(), "");
    form->PollQueue();
    form->PollQueue();
    EXPECT_EQ(std::atomic_ref<std::int32_t>(slotView->queueLength).load(), 1);
}

TEST_F(JobQueueTick, SlotBeingWrittenIsNeitherCopiedNorChanged) {
    // A live writer or launcher (another holder of the slot) holds the
    // writer lock for as long as the state stands.
    JobSlot writer;
    ASSERT_TRUE(writer.Open(slotName));
    ASSERT_TRUE(writer.TryLockWriter());
    for (std::int32_t state : {SLOT_WRITING, SLOT_LAUNCHING}) {
        // The texts are complete, so a turn that ignored the state would take the job in and the
        // waiting count would show it.
        WriteJobTexts(*slotView, kU1);
        jobSlot.StoreState(state);
        form->PollQueue();
        EXPECT_EQ(jobSlot.LoadState(), state);
        EXPECT_TRUE(form->Downloads().WaitingCount() == 0);
    }
    EXPECT_TRUE(NewLog().isEmpty());
}

// The states are the same as in the test before and only the lock is missing, so it is the lock,
// not the state, that tells a live claim from an abandoned one. The abandoned job is dropped, not
// taken in.
TEST_F(JobQueueTick, ClaimLeftByADeadWriterIsFreedForTheNextClient) {
    for (std::int32_t state : {SLOT_WRITING, SLOT_LAUNCHING}) {
        WriteJobTexts(*slotView, kU1);
        jobSlot.StoreState(state);  // nobody holds the writer lock
        form->PollQueue();
        EXPECT_EQ(jobSlot.LoadState(), SLOT_FREE);
        EXPECT_TRUE(form->Downloads().WaitingCount() == 0);
    }
    EXPECT_TRUE(NewLog().isEmpty());
}

class OwnJobQueued : public ServerForm {
protected:
    // A first process started with a URL queues it before its window exists.
    void BeforeForm() override {
        auto own = std::make_unique<JobRecord>();
        std::memset(own.get(), 0, sizeof(JobRecord));
        WriteJobTexts(*own, kFull);
        // The queue owns the record from here on. The job never passes through the slot, so the
        // test looks for dispatch lines and no intake lines.
        jobQueue->push_back(std::move(own));
    }
};

TEST_F(OwnJobQueued, OwnCommandLineJobIsTheFirstDispatched) {
    EXPECT_EQ(form->Downloads().WaitingCount(), 1u);
    form->Timer1Timer();
    // The worker is not held back here and may log lines of its own, so the order is checked and
    // not the whole log.
    EXPECT_TRUE(InOrder(NewLog(), DispatchLines(kFull)));
    EXPECT_EQ(form->ComboBox1.Text(), From8Bit(kFull.url));
    // The job was waiting when the turn began, so it is counted although the same turn sends it
    // out.
    EXPECT_EQ(std::atomic_ref<std::int32_t>(slotView->queueLength).load(), 1);
}
