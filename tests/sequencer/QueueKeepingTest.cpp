// What a server has not finished outlives it: the queue journal follows
// every intake, start and end; a start takes the journal's jobs back first;
// a close with work pending asks, a signal does not.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>

#include "ServerForm.h"
#include "handoff/ProcessState.h"
#include "http/TestHttpServer.h"
#include "queue/QueueJournal.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "window/QuitQuestion.h"
#include "downloads/SequencerState.h"
#include "worker/UThreadCurl.h"

namespace {

std::vector<std::string> UrlsOf(const std::vector<JobTexts>& jobs) {
    std::vector<std::string> urls;
    for (const JobTexts& job : jobs) urls.push_back(job.url);
    return urls;
}

std::vector<std::string> QueuedUrls(const TDownloadList& list) {
    std::vector<std::string> urls;
    for (const JobTexts& job : list.WaitingJobs()) urls.push_back(job.url);
    return urls;
}

int CountStartingWith(const QStringList& lines, const QString& prefix) {
    int n = 0;
    for (const QString& line : lines) n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

class Journaled : public ServerForm {
protected:
    std::string JournalPath() const { return dir + "/hopvane.queue"; }
    JournalFile Journal() const { return ReadQueueJournal(JournalPath()); }
    std::vector<std::string> JournalUrls() const { return UrlsOf(Journal().contents.jobs); }

    TestHttpServer http;
};

// ---- The journal follows the queue ----------------------------------------

class JournalFollowsTheQueue : public Journaled {};

TEST_F(JournalFollowsTheQueue, EveryIntakeStartAndEndRewritesItRunningJobFirst) {
    TestRoute headersOnly = TestRoute::Pattern(1500);
    headersOnly.stallAfter = 0;  // a GET gets its header, then nothing
    http.SetRoute("/a.bin", headersOnly);
    http.SetRoute("/c.bin", TestRoute::Pattern(2500));
    const JobTexts a{
        http.Url("/a.bin"), "http://ref.example/a", "a.out", OutDir(), "k=a", "note a\r\nX: 1", "hint a"};
    const JobTexts b{http.Url("/b.bin"), "", "b.out", OutDir()};  // answers 404
    const JobTexts c{http.Url("/c.bin"), "", "", OutDir(), "", "", "C file"};

    form->Downloads().readyForNext = 0;  // hold the queue while the jobs come in
    Post(a);
    Tick();
    EXPECT_EQ(JournalUrls(), UrlsOf({a}));
    Post(b);
    Tick();
    Post(c);
    Tick();
    ASSERT_EQ(JournalUrls(), UrlsOf({a, b, c}));
    const JobTexts kept = Journal().contents.jobs[0];
    EXPECT_EQ(kept.referer, a.referer);
    EXPECT_EQ(kept.outFile, a.outFile);
    EXPECT_EQ(kept.outFolder, a.outFolder);
    EXPECT_EQ(kept.cookie, a.cookie);
    EXPECT_EQ(kept.comment, a.comment);
    EXPECT_EQ(kept.nameHint, a.nameHint);

    // Started: out of the queue, still in the journal, first. Its body
    // never comes, so it runs until it is cancelled.
    form->Downloads().readyForNext = 1;
    Tick();
    EXPECT_EQ(QueuedUrls(form->Downloads()), UrlsOf({b, c}));
    EXPECT_EQ(JournalUrls(), UrlsOf({a, b, c}));

    // Each leaves at its end: cancelled (a; the pause holds b and c back),
    // failed (b), done (c).
    form->cbPause.SetChecked(true);
    form->btCancel.Click();
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_EQ(JournalUrls(), UrlsOf({b, c}));
    form->cbPause.SetChecked(false);
    for (int run = 0; run < 3 && form->Downloads().WaitingCount() > 0; ++run) ASSERT_GT(RunToIdle(), 0);
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_TRUE(NewLog().contains("Download terminated"));
    EXPECT_TRUE(std::filesystem::exists(OutDir() + "/C_file"));
    EXPECT_EQ(ReadFile(JournalPath()), "hopvane queue 1\n");
    EXPECT_EQ(http.Requests("/c.bin").size(), 2u);  // HEAD and GET, once
}

TEST_F(JournalFollowsTheQueue, AJobDispatchedButNotStartedStaysInItWhenAnotherComesIn) {
    TestRoute headersOnly = TestRoute::Pattern(1500);
    headersOnly.stallAfter = 0;  // running until cancelled
    http.SetRoute("/first.bin", headersOnly);
    const JobTexts first{http.Url("/first.bin"), "", "", OutDir()};
    const JobTexts second{http.Url("/second.bin"), "", "", OutDir()};
    form->Downloads().readyForNext = 0;
    Post(first);
    Tick();
    ASSERT_EQ(JournalUrls(), UrlsOf({first}));
    // The queue's turn alone hands the job to the Download button; the
    // sequencer's first step has not run when a pass nested in the log
    // drain takes the next post in.
    form->Downloads().readyForNext = 1;
    form->PollQueue();
    ASSERT_TRUE(form->Downloads().WaitingCount() == 0);
    Post(second);
    form->PollQueue();
    EXPECT_EQ(JournalUrls(), UrlsOf({first, second}));
    // Its first step keeps it where it was.
    Tick();
    EXPECT_EQ(JournalUrls(), UrlsOf({first, second}));
    form->cbPause.SetChecked(true);
    form->btCancel.Click();
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_EQ(JournalUrls(), UrlsOf({second}));
}

TEST_F(JournalFollowsTheQueue, ADownloadTypedIntoTheWindowIsKeptWithItsFields) {
    TestRoute headersOnly = TestRoute::Pattern(3000);
    headersOnly.stallAfter = 0;  // running until cancelled
    http.SetRoute("/typed.bin", headersOnly);
    form->edReferer.SetText("http://ref.example/typed");
    form->edCookie.SetText("typed=1");
    form->edOutfile.SetText("typed.out");
    Download(http.Url("/typed.bin"));
    Tick();
    const JournalFile journal = Journal();
    ASSERT_EQ(journal.contents.jobs.size(), 1u);
    const JobTexts& kept = journal.contents.jobs[0];
    EXPECT_EQ(kept.url, http.Url("/typed.bin"));
    EXPECT_EQ(kept.referer, "http://ref.example/typed");
    EXPECT_EQ(kept.cookie, "typed=1");
    EXPECT_EQ(kept.outFile, "typed.out");
    EXPECT_EQ(kept.outFolder, OutDir());
    form->btCancel.Click();
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_TRUE(Journal().contents.jobs.empty());
}

TEST_F(JournalFollowsTheQueue, AFailedWriteIsLoggedOnceAndTheNextChangeWritesAgain) {
    form->Downloads().readyForNext = 0;
    // A folder at the journal's path: the rename over it fails.
    std::filesystem::create_directory(JournalPath());
    for (const char* path : {"/1", "/2"}) {
        Post({http.Url(path)});
        Tick();
    }
    EXPECT_EQ(CountStartingWith(NewLog(), "ERROR: Save queue failed!"), 1);
    std::filesystem::remove(JournalPath());
    Post({http.Url("/3")});
    Tick();
    EXPECT_EQ(JournalUrls(), (std::vector<std::string>{http.Url("/1"), http.Url("/2"), http.Url("/3")}));
}

// ---- A start takes the journal back ----------------------------------------

const JobTexts kRunning{"http://127.0.0.1:9/running.bin", "http://ref.example/", "running.out", "/dl", "k=1"};
const JobTexts kWaiting1{"http://127.0.0.1:9/w1.bin"};
const JobTexts kWaiting2{"http://127.0.0.1:9/w2.bin", "", "", "", "", "", "hint"};

struct RestoreCase {
    const char* name;
    std::optional<std::string> journal;  // nullopt: no file
    std::vector<std::string> restored;   // the queue's URLs after the start
    QStringList log;                     // every line the restore adds
    bool damageLogged = false;           // and one damage line after them
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalRestore : public Journaled, public ::testing::WithParamInterface<RestoreCase> {
protected:
    void BeforeShow() override {
        if (GetParam().journal) std::ofstream(JournalPath(), std::ios::binary) << *GetParam().journal;
    }
};

TEST_P(JournalRestore, TakesTheSoundJobsBackInTheirOrderAndSaysSoOnce) {
    const RestoreCase& c = GetParam();
    EXPECT_EQ(QueuedUrls(form->Downloads()), c.restored);
    // The log as a start with an empty slot leaves it, then the restore.
    const QStringList log = form->Memo1.Lines().mid(3);
    const QStringList damage = log.filter("ERROR: queue journal damaged");
    EXPECT_EQ(log.mid(0, c.log.size()), c.log);
    EXPECT_EQ(damage.size(), c.damageLogged ? 1 : 0) << log.join('\n').toStdString();
    EXPECT_EQ(log.size(), c.log.size() + damage.size()) << log.join('\n').toStdString();
    // Whatever was damaged is gone: the journal now holds what the queue holds.
    if (c.journal) {
        EXPECT_FALSE(Journal().contents.damaged);
        EXPECT_EQ(JournalUrls(), c.restored);
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, JournalRestore,
                         ::testing::Values(RestoreCase{"NoJournal", std::nullopt, {}, {}},
                                           RestoreCase{"EmptyFile", std::string(), {}, {}},
                                           RestoreCase{"AnEmptyQueue", EncodeQueueJournal({}), {}, {}},
                                           RestoreCase{"ThreeJobs",
                                                       EncodeQueueJournal({kRunning, kWaiting1, kWaiting2}),
                                                       {kRunning.url, kWaiting1.url, kWaiting2.url},
                                                       {"Restored 3 jobs"}},
                                           RestoreCase{"GarbageAtTheEnd",
                                                       EncodeQueueJournal({kRunning, kWaiting1}) +
                                                           "job 9 0 0 0\n\x01\x02\x03 not a record",
                                                       {kRunning.url, kWaiting1.url},
                                                       {"Restored 2 jobs"},
                                                       true},
                                           RestoreCase{"NothingSound",
                                                       std::string("\x7f"
                                                                   "ELF garbage"),
                                                       {},
                                                       {},
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

class JournalRestoreFirst : public Journaled {
protected:
    void BeforeShow() override {
        std::ofstream(JournalPath(), std::ios::binary) << EncodeQueueJournal({kRunning, kWaiting1});
    }
};

TEST_F(JournalRestoreFirst, RestoredJobsGoBeforeNewOnesAndTheRunningOneStartsFirst) {
    const JobTexts later{http.Url("/later.bin")};
    form->Downloads().readyForNext = 0;
    Post(later);
    Tick();
    EXPECT_EQ(QueuedUrls(form->Downloads()), UrlsOf({kRunning, kWaiting1, later}));
    EXPECT_EQ(JournalUrls(), UrlsOf({kRunning, kWaiting1, later}));
    // Every text of the restored job is back in its record.
    const JobTexts first = form->Downloads().WaitingJob(0);
    EXPECT_EQ(first.referer, kRunning.referer);
    EXPECT_EQ(first.outFile, kRunning.outFile);
    EXPECT_EQ(first.outFolder, kRunning.outFolder);
    EXPECT_EQ(first.cookie, kRunning.cookie);
    // They start in that order (each fails at once: nothing listens there).
    form->Downloads().readyForNext = 1;
    for (int run = 0; run < 4 && form->Downloads().WaitingCount() > 0; ++run) ASSERT_GT(RunToIdle(), 0);
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_TRUE(InOrder(NewLog(), {"Downloading:", From8Bit("url: " + kRunning.url),
                                   "Downloading:", From8Bit("url: " + kWaiting1.url),
                                   "Downloading:", From8Bit("url: " + later.url)}));
}

TEST_F(JournalRestoreFirst, AShowAfterTheStartTakesNothingInTwiceNorStartsASecondWorker) {
    TThreadCurl* worker = form->threadCurl;
    form->show();
    form->FormShow();
    EXPECT_EQ(QueuedUrls(form->Downloads()), UrlsOf({kRunning, kWaiting1}));
    EXPECT_EQ(form->threadCurl, worker);
    EXPECT_EQ(form->Memo1.Lines().filter("Restored").size(), 1);
}

// ---- Closing with work pending ---------------------------------------------

enum class Answer { Cancel, Quit, SignalMeanwhile };

struct CloseCase {
    const char* name;
    bool bySignal;  // the close comes from SIGTERM, SIGINT or SIGHUP
    Answer answer;  // what the question is answered, if asked
    int asked;      // times the question was asked
    bool closed;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosePending : public Journaled, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosePending, AsksOnlyAUserAndKeepsTheJobsEitherWay) {
    const CloseCase& c = GetParam();
    TestRoute silent = TestRoute::Pattern(100);
    silent.stallBeforeHeaders = true;  // the download runs until the close
    http.SetRoute("/running.bin", silent);
    std::vector<int> questions;
    form->askQuit = [&](int unfinished) {
        questions.push_back(unfinished);
        if (c.answer == Answer::SignalMeanwhile) form->CloseWithoutAsking();
        return c.answer == Answer::Quit;
    };
    Post({http.Url("/running.bin")});
    Tick();  // taken in and started
    for (const char* path : {"/w1", "/w2"}) {
        Post({http.Url(path)});
        Tick();
    }
    ASSERT_NE(form->Downloads().Current().seqState, SEQ_IDLE);
    ASSERT_EQ(form->Downloads().WaitingCount(), 2u);
    const std::vector<std::string> journal = {http.Url("/running.bin"), http.Url("/w1"), http.Url("/w2")};
    ASSERT_EQ(JournalUrls(), journal);

    if (c.bySignal)
        form->CloseWithoutAsking();
    else
        form->close();

    EXPECT_EQ(questions, std::vector<int>(c.asked, 3));
    EXPECT_EQ(form->Closed(), c.closed);
    EXPECT_EQ(JournalUrls(), journal);
    if (!c.closed) {
        // Everything goes on: the queue, the running download, the ticks.
        ASSERT_FALSE(form->Downloads().Closed());
        EXPECT_EQ(form->Downloads().WaitingCount(), 2u);
        EXPECT_NE(form->Downloads().Current().seqState, SEQ_IDLE);
        Post({http.Url("/w3")});
        Tick();
        EXPECT_EQ(form->Downloads().WaitingCount(), 3u);
        EXPECT_EQ(JournalUrls().size(), 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Closes, ClosePending,
    ::testing::Values(CloseCase{"CancelKeepsTheWindowOpen", false, Answer::Cancel, 1, false},
                      CloseCase{"QuitCloses", false, Answer::Quit, 1, true},
                      CloseCase{"SignalClosesWithoutAsking", true, Answer::Cancel, 0, true},
                      CloseCase{"SignalWhileTheQuestionIsOpenCloses", false, Answer::SignalMeanwhile, 1,
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

class CloseIdle : public Journaled {};

TEST_F(CloseIdle, NothingUnfinishedClosesWithoutAsking) {
    int asked = 0;
    form->askQuit = [&](int) {
        ++asked;
        return false;
    };
    form->close();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(form->Closed());
}

TEST_F(CloseIdle, WithNoDisplayNobodyIsAskedAndTheJobsAreKept) {
    EXPECT_FALSE(form->askQuit);  // the offscreen platform
    form->Downloads().readyForNext = 0;
    Post({http.Url("/kept")});
    Tick();
    form->close();
    EXPECT_TRUE(form->Closed());
    EXPECT_EQ(JournalUrls(), std::vector<std::string>{http.Url("/kept")});
}

TEST(QuitQuestion, SaysHowManyAndOffersQuitOrCancelWithCancelAsDefault) {
    const std::unique_ptr<QMessageBox> box = MakeQuitQuestion(nullptr, 4);
    EXPECT_EQ(box->text(), "4 downloads are not finished. Quit anyway? They resume at the next start.");
    QStringList captions;
    for (QAbstractButton* button : box->buttons()) captions << button->text();
    captions.sort();
    EXPECT_EQ(captions, (QStringList{"Cancel", "Quit"}));
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), "Cancel");
    ASSERT_NE(box->escapeButton(), nullptr);
    EXPECT_EQ(box->escapeButton()->text(), "Cancel");
    EXPECT_EQ(box->buttonRole(box->escapeButton()), QMessageBox::RejectRole);
}

}  // namespace
