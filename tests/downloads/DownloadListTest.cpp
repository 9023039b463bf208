// The download list without a window: first-in-first-out dispatch through
// the real worker, intake from a real job slot (the job on disk in the
// journal before the slot is freed), and the queue journal kept, restored
// and refused to a second keeper.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "DownloadFixture.h"
#include "base/SharedMemory.h"
#include "downloads/DownloadList.h"
#include "downloads/SequencerState.h"
#include "handoff/JobSlot.h"
#include "handoff/ProcessState.h"
#include "handoff/SlotWatcher.h"
#include "queue/EndedRows.h"
#include "queue/QueueJournal.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Urls(const std::vector<JobTexts>& jobs) {
    std::vector<std::string> urls;
    for (const JobTexts& job : jobs) urls.push_back(job.url);
    return urls;
}

std::vector<std::string> JournalUrls(const std::string& path) {
    return Urls(ReadQueueJournal(path).contents.jobs);
}

// A server's list as the window connects it: the first step fixes the
// dispatched job and notes it in the journal, the finish publishes and
// takes the job out, the end makes the list ready for the next.
class DownloadListTest : public DownloadFixture {
protected:
    void SetUp() override {
        DownloadFixture::SetUp();
        instanceRole = ROLE_SERVER;
        journalPath = dir + "/hopvane.queue";
        Connect(list, listLog);
        workerLine = [this](std::uint64_t tag, const std::string& line) { list.NoteWorkerLine(tag, line); };
    }

    void Connect(TDownloadList& l, std::vector<std::string>& lines) {
        l.log = [&lines](const std::string& line) { lines.push_back(line); };
        l.journalPath = journalPath;
        TDownloadHooks h;
        h.log = [this](const std::string& line) { log.push_back(line); };
        h.now = [this] { return clock; };
        h.begin = [this, &l] {
            TDownload& d = l.Current();
            JobFields fields;
            fields.url = d.texts.url;
            fields.outfile = d.texts.outFile;
            fields.outFolder = d.texts.outFolder;
            fields.folderFromJob = l.folderFromJob != 0;
            d.job = JobFromFields(fields);
            d.Started();
            l.NoteDownloadStarted();
            return false;
        };
        h.refused = [&l](const std::string&) {
            l.NoteDownloadEnded();
            l.readyForNext = 1;
        };
        h.finish = [&l] {
            l.Current().Finish();
            l.NoteDownloadEnded();
        };
        h.ended = [this, &l](bool) {
            ++ended;
            l.readyForNext = 1;
        };
        l.SetDownloadHooks(h);
    }

    JobTexts Job(const std::string& name) const {
        JobTexts job;
        job.url = http.Url("/" + name);
        job.outFile = name;
        job.outFolder = OutDir();
        return job;
    }

    // The queue's turn of a pass: the first waiting job dispatched and
    // started when the list is ready for it.
    bool DispatchNext() {
        if (!list.readyForNext || list.WaitingCount() == 0) return false;
        list.Dispatch();
        list.Start();
        return true;
    }

    std::string journalPath;
    TDownloadList list;
    std::vector<std::string> listLog;
    int ended = 0;
};

TEST_F(DownloadListTest, WaitingJobsRunFirstInFirstOutEachAfterTheOneBefore) {
    const std::vector<std::string> names{"a.bin", "b.bin", "c.bin"};
    for (std::size_t i = 0; i < names.size(); ++i) http.SetRoute("/" + names[i], TestRoute::Pattern(4000 + i));
    for (const std::string& name : names) list.AddWaiting(Job(name));
    EXPECT_EQ(list.readyForNext, 1);
    EXPECT_EQ(list.Unfinished(), 3);

    std::vector<std::string> started;
    while (DispatchNext()) {
        started.push_back(list.Current().texts.url);
        EXPECT_EQ(list.readyForNext, 0);
        // Nothing else is dispatched while one runs.
        EXPECT_FALSE(DispatchNext());
        EXPECT_EQ(list.Unfinished(), static_cast<int>(list.WaitingCount()) + 1);
        ASSERT_GT(RunToIdle(list.Current()), 0) << "did not end";
        EXPECT_EQ(list.readyForNext, 1);
        EXPECT_TRUE(list.Current().finishWrote);
    }
    EXPECT_EQ(started, (std::vector<std::string>{Job("a.bin").url, Job("b.bin").url, Job("c.bin").url}));
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(list.Unfinished(), 0);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(BodyIs(OutDir() + "/" + names[i], 4000 + i));
    // One after the other at the server too: each job's HEAD and GET before
    // the next job's.
    std::vector<std::string> order;
    for (const RecordedRequest& r : http.Requests()) order.push_back(r.method + " " + r.target);
    EXPECT_EQ(order, (std::vector<std::string>{"HEAD /a.bin", "GET /a.bin", "HEAD /b.bin", "GET /b.bin", "HEAD /c.bin",
                                               "GET /c.bin"}));
}

// A server that keeps the journal.
class ListWithJournal : public DownloadListTest {
protected:
    void SetUp() override {
        DownloadListTest::SetUp();
        ASSERT_TRUE(list.TakeJournal({}));
    }
};

class ListWithSlot : public ListWithJournal {
protected:
    void SetUp() override {
        ListWithJournal::SetUp();
        slotName = FreshSlotName();
        ASSERT_TRUE(jobSlot.Open(slotName));
        ASSERT_TRUE(jobSlot.created());
        createdSlot = 1;
        slotView = jobSlot.view();
        // As a starting server leaves it: open for posts.
        jobSlot.StoreState(SLOT_FREE);
    }
    void TearDown() override {
        NamedSharedMemory::Remove(slotName);
        ListWithJournal::TearDown();
    }
    // Posts a job into the slot as a client does.
    void Post(const JobTexts& job) {
        ASSERT_EQ(jobSlot.LoadState(), SLOT_FREE);
        WriteJobTexts(*slotView, job);
        jobSlot.StoreState(SLOT_POSTED);
    }
    std::string slotName;
};

TEST_F(ListWithSlot, PostedJobIsTakenInAndOnDiskBeforeTheSlotIsFreed) {
    list.AddWaiting(Job("first.bin"));
    list.SaveJournal();
    JobTexts posted = Job("posted.bin");
    posted.referer = "http://127.0.0.1/from";
    Post(posted);

    // The client counts the job handed over once it sees the slot free: the
    // journal must hold it by then. The watcher, looking before the intake
    // begins, reads the journal the moment the state leaves POSTED.
    std::atomic<bool> watching{false};
    std::vector<std::string> journalAtFree;
    bool sawFree = false;
    std::thread watcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        watching.store(true);
        while (std::chrono::steady_clock::now() < deadline) {
            if (jobSlot.LoadState() != SLOT_POSTED) {
                journalAtFree = JournalUrls(journalPath);
                sawFree = true;
                return;
            }
            std::this_thread::yield();
        }
    });
    while (!watching.load()) std::this_thread::yield();
    list.TakeIn();
    watcher.join();

    ASSERT_TRUE(sawFree);
    // Published first thing, before the intake: the one waiting then.
    EXPECT_EQ(slotView->queueLength, 1);
    EXPECT_EQ(jobSlot.LoadState(), SLOT_FREE);
    EXPECT_EQ(journalAtFree, (std::vector<std::string>{Job("first.bin").url, posted.url}));
    EXPECT_EQ(listLog, (std::vector<std::string>{"Data in to que:", "url: " + posted.url,
                                                 "referer: http://127.0.0.1/from", "out file: posted.bin"}));
    ASSERT_EQ(list.WaitingCount(), 2u);
    EXPECT_EQ(list.WaitingJob(1).url, posted.url);
    EXPECT_EQ(list.WaitingJob(1).referer, posted.referer);
    EXPECT_EQ(list.WaitingJob(1).outFolder, posted.outFolder);

    // The next pass publishes the queue's length for waiting clients.
    list.TakeIn();
    EXPECT_EQ(slotView->queueLength, 2);
    // A free slot is no post: nothing more is taken in.
    EXPECT_EQ(list.WaitingCount(), 2u);
}

// A client's real hand-off, from a thread of its own; its outcome.
class ClientThread {
public:
    ClientThread(const std::string& slotName, const JobTexts& job) {
        thread_ = std::thread([this, slotName, job] {
            JobSlot client;
            if (client.Open(slotName)) outcome_ = static_cast<int>(client.HandOver(job, 20000));
        });
    }
    int Join() {
        thread_.join();
        return outcome_.load();
    }

private:
    std::atomic<int> outcome_{-1};
    std::thread thread_;
};

constexpr int kPosted = static_cast<int>(JobSlot::HandOff::Posted);

TEST_F(ListWithSlot, WatcherLetsClientsGoWhileNoPassRunsAndEachPassQueuesOneOfTheirJobs) {
    list.AddWaiting(Job("first.bin"));
    list.SaveJournal();
    TSlotWatcher watcher(&slotView->slotState, [this](bool* tookIn) { return list.IntakeFromSlot(tookIn); });

    // No pass runs meanwhile: each client is through once its job is on disk.
    for (const char* name : {"one.bin", "two.bin"}) {
        ClientThread client(slotName, Job(name));
        EXPECT_EQ(client.Join(), kPosted) << name;
    }
    EXPECT_EQ(JournalUrls(journalPath),
              (std::vector<std::string>{Job("first.bin").url, Job("one.bin").url, Job("two.bin").url}));
    EXPECT_EQ(list.WaitingCount(), 1u);
    EXPECT_TRUE(list.IntakePending());
    EXPECT_TRUE(listLog.empty());

    // A pass puts one job into the queue, with the intake's lines.
    list.TakeIn();
    EXPECT_EQ(Urls(list.WaitingJobs()), (std::vector<std::string>{Job("first.bin").url, Job("one.bin").url}));
    EXPECT_EQ(listLog, (std::vector<std::string>{"Data in to que:", "url: " + Job("one.bin").url, "referer: ",
                                                 "out file: one.bin"}));
    EXPECT_TRUE(list.IntakePending());
    list.TakeIn();
    EXPECT_EQ(list.WaitingCount(), 3u);
    EXPECT_FALSE(list.IntakePending());
    EXPECT_EQ(CountOf(listLog, "Data in to que:"), 2);
}

TEST_F(ListWithSlot, WithSeveralAtOnceAPassQueuesAsManyJobsAsCouldStart) {
    // Downloads that end faster than a pass would otherwise run one after
    // another: each pass could start only the one job it took in.
    list.maxRunning = 3;
    TSlotWatcher watcher(&slotView->slotState, [this](bool* tookIn) { return list.IntakeFromSlot(tookIn); });
    const std::vector<std::string> names{"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"};
    for (const std::string& name : names) {
        ClientThread client(slotName, Job(name));
        ASSERT_EQ(client.Join(), kPosted) << name;
    }
    list.TakeIn();
    EXPECT_EQ(Urls(list.WaitingJobs()),
              (std::vector<std::string>{Job("a.bin").url, Job("b.bin").url, Job("c.bin").url}));
    // Each job with its four lines, in the order they came.
    ASSERT_EQ(listLog.size(), 12u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listLog[4 * i], "Data in to que:");
        EXPECT_EQ(listLog[4 * i + 1], "url: " + Job(names[i]).url);
    }
    list.TakeIn();
    EXPECT_EQ(Urls(list.WaitingJobs()), JournalUrls(journalPath));
    EXPECT_EQ(list.WaitingCount(), 5u);
    EXPECT_FALSE(list.IntakePending());
}

TEST_F(ListWithSlot, QueueChangedWhileJobsWaitInTheInboxKeepsThemInTheJournalBehindIt) {
    list.AddWaiting(Job("first.bin"));
    list.SaveJournal();
    TSlotWatcher watcher(&slotView->slotState, [this](bool* tookIn) { return list.IntakeFromSlot(tookIn); });
    ClientThread client(slotName, Job("handed.bin"));
    ASSERT_EQ(client.Join(), kPosted);

    // The queue changes before any pass took the job: the journal written
    // from the queue must not lose it.
    list.AddWaiting(Job("typed.bin"));
    list.SaveJournal();
    EXPECT_EQ(JournalUrls(journalPath),
              (std::vector<std::string>{Job("first.bin").url, Job("typed.bin").url, Job("handed.bin").url}));
    // Once queued it stands where the journal has it.
    list.TakeIn();
    EXPECT_EQ(Urls(list.WaitingJobs()), JournalUrls(journalPath));
}

TEST_F(ListWithSlot, ClosedListTakesNoPostIn) {
    Post(Job("late.bin"));
    list.Close();
    bool tookIn = true;
    EXPECT_EQ(list.IntakeFromSlot(&tookIn), SLOT_POSTED);
    EXPECT_FALSE(tookIn);
    EXPECT_FALSE(list.IntakePending());
    EXPECT_TRUE(JournalUrls(journalPath).empty());
}

TEST_F(ListWithJournal, SecondListRestoresTheRunningJobFirstThenTheWaitingOnesInOrder) {
    http.SetRoute("/done.bin", TestRoute::Pattern(3000));
    http.SetRoute("/running.bin", TestRoute::Pattern(3000));
    for (const char* name : {"done.bin", "running.bin", "w1.bin", "w2.bin"}) list.AddWaiting(Job(name));
    list.SaveJournal();
    ASSERT_TRUE(DispatchNext());
    ASSERT_GT(RunToIdle(list.Current()), 0);
    ASSERT_TRUE(DispatchNext());
    Pass(list.Current());  // its first step: now the running job
    ASSERT_TRUE(WaitRequestEnded(list.Current()));
    EXPECT_EQ(list.Current().keeping, TDownload::Keeping::Running);
    const std::vector<std::string> kept{Job("running.bin").url, Job("w1.bin").url, Job("w2.bin").url};
    EXPECT_EQ(JournalUrls(journalPath), kept);
    // This server goes (as a crash would, the lock goes with it).
    list.ReleaseJournal();

    TDownloadList next;
    std::vector<std::string> nextLog;
    Connect(next, nextLog);
    next.AddWaiting(Job("later.bin"));  // taken in before the restore
    ASSERT_TRUE(next.TakeJournal({}));
    next.Restore();
    std::vector<std::string> expected = kept;
    expected.push_back(Job("later.bin").url);
    EXPECT_EQ(Urls(next.WaitingJobs()), expected);
    EXPECT_EQ(next.WaitingJobs()[0].outFile, "running.bin");
    EXPECT_EQ(next.WaitingJobs()[0].outFolder, OutDir());
    EXPECT_EQ(CountOf(nextLog, "Restored 3 jobs"), 1);
    // Written back at once, with the job taken in since.
    EXPECT_EQ(JournalUrls(journalPath), expected);
}

TEST_F(ListWithJournal, SecondListIsRefusedTheJournalWhileTheFirstKeepsIt) {
    list.AddWaiting(Job("mine.bin"));
    list.SaveJournal();

    TDownloadList other;
    std::vector<std::string> otherLog;
    Connect(other, otherLog);
    EXPECT_FALSE(other.TakeJournal({}));
    EXPECT_EQ(otherLog, (std::vector<std::string>{
                            "ERROR: the queue journal is kept by another Hopvane server; this server keeps none: " +
                            journalPath}));
    // It keeps none: its queue never reaches the first one's file.
    other.AddWaiting(Job("theirs.bin"));
    other.SaveJournal();
    EXPECT_EQ(JournalUrls(journalPath), (std::vector<std::string>{Job("mine.bin").url}));
    EXPECT_FALSE(other.JournalHolds(other.Current()));

    // Once the first lets it go, the next server may keep it.
    list.ReleaseJournal();
    TDownloadList third;
    std::vector<std::string> thirdLog;
    Connect(third, thirdLog);
    EXPECT_TRUE(third.TakeJournal({}));
    third.Restore();
    EXPECT_EQ(Urls(third.WaitingJobs()), (std::vector<std::string>{Job("mine.bin").url}));
}

}  // namespace

// With several at once the downloads that end in one pass share one
// journal write at its end, and one append to the rows file.
class SeveralEndInOnePass : public ListWithJournal {
protected:
    void SetUp() override {
        ListWithJournal::SetUp();
        list.maxRunning = 3;
        list.rowsPath = dir + "/hopvane.rows";
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
            http.SetRoute(std::string("/") + name, TestRoute::Pattern(3000));
            list.AddWaiting(Job(name));
        }
        list.SaveJournal();
    }
    // Passes (no journal write at their ends) until every download ended.
    bool PassesUntilAllEnded() {
        return Eventually([this] {
            ListPass(list);
            return ended == 3;
        }, std::chrono::seconds(30));
    }
    std::vector<std::string> Hidden() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(OutDir()))
            if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(SeveralEndInOnePass, TheJournalIsWrittenAtThePassEndAndOnlyThenTheRecordsGo) {
    ASSERT_TRUE(PassesUntilAllEnded());
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) EXPECT_TRUE(BodyIs(OutDir() + "/" + name, 3000)) << name;
    // Before the pass's end: the last finish is still in the journal, and
    // its body's record stands, so a crash now finishes it from disk
    // instead of fetching it again.
    EXPECT_FALSE(JournalUrls(journalPath).empty());
    EXPECT_FALSE(Hidden().empty());
    list.SaveDueJournal();
    EXPECT_TRUE(JournalUrls(journalPath).empty());
    EXPECT_TRUE(Hidden().empty()) << ::testing::PrintToString(Hidden());
}

TEST_F(SeveralEndInOnePass, AJournalThatCannotBeWrittenKeepsTheRecords) {
    ASSERT_TRUE(PassesUntilAllEnded());
    ASSERT_FALSE(Hidden().empty());
    // The journal's folder refuses the replace: the journal still holds the
    // job, so its record must stay for the next start to finish it.
    fs::remove(journalPath);
    fs::create_directory(journalPath);
    list.SaveDueJournal();
    EXPECT_FALSE(list.JournalUpToDate());
    EXPECT_FALSE(Hidden().empty());
    fs::remove(journalPath);
}

TEST_F(SeveralEndInOnePass, RowsThatEndTogetherAreAppendedTogetherAndReadBack) {
    ASSERT_TRUE(PassesUntilAllEnded());
    list.SaveDueJournal();
    list.Retire();
    EndedRowsContents contents;
    ASSERT_EQ(ReadEndedRows(list.rowsPath, &contents), 0);
    std::vector<std::string> urls;
    for (const EndedRow& row : contents.rows) urls.push_back(row.job.url);
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{Job("a.bin").url, Job("b.bin").url, Job("c.bin").url}));
    for (const EndedRow& row : contents.rows) EXPECT_EQ(row.outcome, EndedRow::Outcome::Finished);
}
