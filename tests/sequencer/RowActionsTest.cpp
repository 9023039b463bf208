// What the user does to a row: pause keeps the bytes and resume goes on
// from them with a checked range (also after a restart), retry queues a
// failed download again, remove takes a row out, and moving a waiting job
// changes what is dispatched next. The real worker, the test server and
// the queue journal.
#include <filesystem>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "queue/QueueJournal.h"
#include "ui/TextCodec.h"
#include "worker/TransferRecord.h"
#include "worker/UThreadCurl.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLength = 300000;
constexpr std::uint64_t kHeldAt = 100000;

std::vector<std::string> UrlsOf(const std::vector<JobTexts>& jobs) {
    std::vector<std::string> urls;
    for (const JobTexts& job : jobs) urls.push_back(job.url);
    return urls;
}

int HiddenFiles(const std::string& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) n += e.path().filename().string().rfind(".hopvane-", 0) == 0;
    return n;
}

}  // namespace

class RowActions : public ServerForm {
protected:
    void SetUp() override {
        ServerForm::SetUp();
        release = std::make_shared<std::atomic<bool>>(false);
        TestRoute held = TestRoute::Pattern(kLength);
        held.etag = "\"v1\"";
        held.holdAfter = kHeldAt;  // the body waits here until released
        held.release = release;
        http.SetRoute("/big.bin", held);
        http.SetRoute("/a.bin", TestRoute::Pattern(1000));
        http.SetRoute("/b.bin", TestRoute::Pattern(2000));
        http.SetRoute("/c.bin", TestRoute::Pattern(3000));
    }
    void TearDown() override {
        release->store(true);
        ServerForm::TearDown();
    }
    std::string JournalPath() const { return dir + "/hopvane.queue"; }
    // Ticks until `done` holds (the worker may take its time).
    bool TickUntil(const std::function<bool()>& done) {
        return Eventually([&] {
            Tick();
            return done();
        }, std::chrono::seconds(30));
    }
    // Starts /big.bin and waits until it stands at the held byte.
    std::uint64_t StartHeldDownload() {
        Download(http.Url("/big.bin"));
        const bool held = TickUntil([&] {
            return form->Downloads().Current().Counters().bodyBytes >= kHeldAt;
        });
        EXPECT_TRUE(held);
        return form->Downloads().Current().id;
    }
    const TDownload* Row(std::uint64_t id) { return form->Downloads().Find(id); }
    TestHttpServer http;
    std::shared_ptr<std::atomic<bool>> release;
};

TEST_F(RowActions, PauseKeepsThePartialFileAndResumeAsksForTheRestWithIfRange) {
    const std::uint64_t id = StartHeldDownload();
    ASSERT_TRUE(form->PauseRow(id));
    ASSERT_TRUE(TickUntil([&] { return Row(id) && Row(id)->paused; }));
    EXPECT_EQ(Row(id)->keeping, TDownload::Keeping::Waiting);
    EXPECT_TRUE(NewLog().contains("Download paused"));
    EXPECT_EQ(form->progressColumn.speedLine.Caption(), "paused");
    // The bytes stay; nothing is published; nothing else is dispatched.
    EXPECT_EQ(HiddenFiles(OutDir()), 2);  // the partial file and its record
    EXPECT_FALSE(fs::exists(OutDir() + "/big.bin"));
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_IDLE);
    const std::size_t getsBefore = http.Requests("/big.bin").size();

    release->store(true);
    ASSERT_TRUE(form->ResumeRow(id));
    ASSERT_TRUE(TickUntil([&] {
        return form->Downloads().Current().outcome == TDownload::Outcome::Finished;
    }));
    EXPECT_TRUE(BodyIs(OutDir() + "/big.bin", kLength));
    const std::vector<RecordedRequest> requests = http.Requests("/big.bin");
    ASSERT_GT(requests.size(), getsBefore);
    const RecordedRequest& resume = requests.back();
    ASSERT_TRUE(resume.range.has_value());
    EXPECT_NE(*resume.range, "bytes=0-");
    EXPECT_EQ(resume.ifRange, std::optional<std::string>("\"v1\""));
}

TEST_F(RowActions, AResumedDownloadFinishesAsItsOwnRowAndNoOtherAppears) {
    const std::uint64_t id = StartHeldDownload();
    ASSERT_TRUE(form->PauseRow(id));
    ASSERT_TRUE(TickUntil([&] { return Row(id) && Row(id)->paused; }));
    release->store(true);
    ASSERT_TRUE(form->ResumeRow(id));
    ASSERT_TRUE(TickUntil([&] { return Row(id) && Row(id)->outcome == TDownload::Outcome::Finished; }));
    EXPECT_EQ(Row(id)->endPath, OutDir() + "/big.bin");
    // The one download is one row: the resume is not a second download
    // beside a first that stays "running" for ever.
    const std::vector<const TDownload*> rows = form->Downloads().Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->id, id);
}

TEST_F(RowActions, APausedDownloadComesBackPausedAfterARestartAndResumesWhenAsked) {
    const std::uint64_t id = StartHeldDownload();
    ASSERT_TRUE(form->PauseRow(id));
    ASSERT_TRUE(TickUntil([&] { return Row(id) && Row(id)->paused; }));
    const JournalFile kept = ReadQueueJournal(JournalPath());
    ASSERT_EQ(kept.contents.jobs.size(), 1u);
    EXPECT_TRUE(kept.contents.paused.at(0));

    RestartWindow();
    ASSERT_EQ(form->Downloads().WaitingCount(), 1u);
    const TDownload* restored = form->Downloads().Rows().back();
    EXPECT_TRUE(restored->paused);
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_IDLE);  // not started by itself

    release->store(true);
    ASSERT_TRUE(form->ResumeRow(restored->id));
    ASSERT_TRUE(TickUntil([&] {
        return form->Downloads().Current().outcome == TDownload::Outcome::Finished;
    }));
    EXPECT_TRUE(BodyIs(OutDir() + "/big.bin", kLength));
    EXPECT_NE(http.Requests("/big.bin").back().range, std::optional<std::string>("bytes=0-"));
    EXPECT_TRUE(ReadQueueJournal(JournalPath()).contents.jobs.empty());
}

TEST_F(RowActions, RetryQueuesAFailedDownloadAgainAndItFinishesOnceTheServerIsMended) {
    http.SetRoute("/late.bin", TestRoute::Error(404));
    Download(http.Url("/late.bin"));
    ASSERT_GE(RunToIdle(), 0);
    const std::uint64_t id = form->Downloads().Current().id;
    EXPECT_EQ(form->Downloads().Current().endWords, "HTTP 404 Not Found");
    EXPECT_FALSE(form->RetryRow(form->Downloads().Current().id + 100));  // no such row

    http.SetRoute("/late.bin", TestRoute::Pattern(4000));
    Download(http.Url("/a.bin"));  // the failed one becomes an ended row
    ASSERT_GE(RunToIdle(), 0);
    ASSERT_TRUE(form->RetryRow(id));
    EXPECT_EQ(form->Downloads().Find(id), nullptr);  // its row went back into the queue as a new one
    // The action's own pass has dispatched it already.
    EXPECT_EQ(form->Downloads().Current().texts.url, http.Url("/late.bin"));
    ASSERT_GE(RunToIdle(), 0);
    EXPECT_TRUE(BodyIs(OutDir() + "/late.bin", 4000));
}

TEST_F(RowActions, MoveToTopChangesWhatIsDispatchedNextAndRemoveDropsAWaitingJob) {
    form->Downloads().readyForNext = 0;  // hold the queue while the jobs come in
    for (const char* path : {"/a.bin", "/b.bin", "/c.bin"}) {
        Post({http.Url(path)});
        Tick();
    }
    std::vector<std::uint64_t> ids;
    for (const TDownload* row : form->Downloads().Rows()) ids.push_back(row->id);
    ASSERT_EQ(ids.size(), 3u);
    ASSERT_TRUE(form->MoveRow(ids[2], TDownloadList::Move::Top));  // c first
    EXPECT_FALSE(form->MoveRow(ids[2], TDownloadList::Move::Up));  // already first
    ASSERT_TRUE(form->RemoveRow(ids[1]));                          // b goes
    EXPECT_EQ(UrlsOf(ReadQueueJournal(JournalPath()).contents.jobs),
              (std::vector<std::string>{http.Url("/c.bin"), http.Url("/a.bin")}));

    form->Downloads().readyForNext = 1;
    Tick();
    EXPECT_EQ(form->Downloads().Current().texts.url, http.Url("/c.bin"));
    for (int n = 0; n < 4 && (form->Downloads().WaitingCount() > 0 || form->Downloads().Current().seqState != SEQ_IDLE); ++n) {
        ASSERT_GE(RunToIdle(), 0);
        Tick();
    }
    EXPECT_TRUE(BodyIs(OutDir() + "/c.bin", 3000));
    EXPECT_TRUE(BodyIs(OutDir() + "/a.bin", 1000));
    EXPECT_FALSE(fs::exists(OutDir() + "/b.bin"));
    EXPECT_TRUE(http.Requests("/b.bin").empty());
}
