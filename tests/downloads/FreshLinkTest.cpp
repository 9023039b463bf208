// "Change link...": a failed or paused download given a fresh URL for the
// same file goes on from the bytes on disk at the new link when its answer
// names the same length (and version, where both have one), and starts
// again from byte 0, saying why, when it does not.
#include <thread>

#include "DownloadFixture.h"
#include "downloads/DownloadList.h"
#include "downloads/FreshLink.h"
#include "downloads/SequencerState.h"
#include "worker/LogQueue.h"

namespace {

// Two layers are checked here: first FreshLinkMismatch alone from a table of answers, then a whole
// TDownloadList against the test server. The fixture's hooks stand in for the window: they build
// the job from the row's texts, end it and mark the list ready again, while Passes drives the list
// until a condition holds. Each download test brings a row to some state, calls ChangeLink with
// its id, and judges by the result, the body on disk or the requests the server recorded.
constexpr std::uint64_t kLength = 300000;

struct MismatchCase {
    const char* what;
    TResumeRecord kept;
    // 0 means the answer named no length, which is a mismatch of its own ("no length") even when
    // neither side has a version.
    std::uint64_t length;
    // Empty when the answer has no version. A version missing on either side is no mismatch; only
    // two differing ones are.
    std::string version;
    // Empty when the kept bytes may be used. Otherwise these are the exact words that the log line
    // puts after "the new link's file has", so a change of wording shows in both places.
    std::string why;
};

class FreshLinkMismatchTest : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(FreshLinkMismatchTest, KeepsBytesOnlyForTheSameLengthAndVersion) {
    const MismatchCase& c = GetParam();
    EXPECT_EQ(FreshLinkMismatch(c.kept, c.length, c.version), c.why) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreshLinkMismatchTest,
    ::testing::Values(
        MismatchCase{"same length and version", {"u", "\"a\"", 4000, 100}, 4000, "\"a\"", ""},
        MismatchCase{"same length, no version now", {"u", "\"a\"", 4000, 100}, 4000, "", ""},
        MismatchCase{"same length, none before", {"u", "", 4000, 100}, 4000, "\"b\"", ""},
        MismatchCase{"another length",
                     {"u", "\"a\"", 4000, 100},
                     5000,
                     "\"a\"",
                     "another length: 5000 bytes, not 4000"},
        MismatchCase{
            "another version", {"u", "\"a\"", 4000, 100}, 4000, "\"b\"", "another version: \"b\", not \"a\""},
        MismatchCase{"no length now", {"u", "", 4000, 100}, 0, "", "no length"}));

// A list as the window runs it, passes every few milliseconds.
class FreshLinkTest : public DownloadFixture {
protected:
    // The base is set up first, as the hooks and tests use its log, server and folder. The hooks
    // capture this, and act on list.Current(), the download the list is passing at that moment.
    void SetUp() override {
        DownloadFixture::SetUp();
        TDownloadHooks h;
        h.log = [this](const std::string& line) { log.push_back(line); };
        h.begin = [this] {
            TDownload& d = list.Current();
            JobFields fields;
            // The URL is read from the row's texts at each begin, not remembered from Queue, so a
            // begin after a changed link uses what the row holds by then.
            fields.url = d.texts.url;
            fields.outfile = d.texts.outFile;
            fields.outFolder = d.texts.outFolder;
            d.job = JobFromFields(fields);
            d.Started();
            list.NoteDownloadStarted();
            return false;
        };
        h.finish = [this] {
            list.Current().Finish();
            list.NoteDownloadEnded();
        };
        // The argument is not looked at: the list is marked ready for the next download however
        // this one ended.
        h.ended = [this](bool) { list.readyForNext = 1; };
        h.paused = [this] { list.NotePaused(); };
        list.SetDownloadHooks(h);
    }

    // Each job writes to the same file.bin whatever its URL's last part is, so the body is looked
    // for at one path before and after a change of link. This only adds the row; Passes does the
    // driving.
    void Queue(const std::string& path) {
        JobTexts job;
        job.url = http.Url(path);
        job.outFile = "file.bin";
        job.outFolder = OutDir();
        list.AddWaiting(job);
    }

    // The condition is asked before the deadline and before each pass: one that already holds
    // costs no pass, and the result of the last pass is still seen. After 30 s it gives up with
    // false.
    bool Passes(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            ListPass(list);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::string Joined() const {
        std::string all;
        for (const std::string& line : log) all += line + "\n";
        return all;
    }
    // Both halves are needed: a job just queued has nothing active yet, but it can still be
    // dispatched, so it does not count as ended.
    bool Ended() { return list.ActiveCount() == 0 && !list.HasDispatchable(); }
    // The newest row. There must be one, as back() on an empty list is undefined.
    const TDownload& Only() { return *list.Rows().back(); }

    // A download whose link expires: its first GET is cut after 100000
    // bytes, and the resume is answered 403.
    void FailsWithAnExpiredLink() {
        TestRoute cut = TestRoute::Pattern(kLength);
        cut.etag = "\"v1\"";
        cut.dropAfter = 100000;
        // The HEAD and the first GET are the two requests answered as set above; the third, the
        // resume, gets the 403. That makes the three requests later counted at the old link.
        cut.changeAfter = 2;
        cut.changed = std::make_shared<TestRoute>(TestRoute::Error(403));
        http.SetRoute("/old.bin", cut);
        Queue("/old.bin");
        ASSERT_TRUE(Passes([this] { return Ended(); })) << Joined();
        ASSERT_EQ(Only().outcome, TDownload::Outcome::Failed);
        EXPECT_EQ(Only().endWords, "HTTP 403 Forbidden");
    }

    TDownloadList list;
};

TEST_F(FreshLinkTest, AFailedDownloadGoesOnFromItsBytesAtAFreshLinkOfTheSameFile) {
    FailsWithAnExpiredLink();
    TestRoute fresh = TestRoute::Pattern(kLength);
    // The same version as the old link's, and the same length, so nothing speaks against keeping
    // the 100000 bytes.
    fresh.etag = "\"v1\"";
    http.SetRoute("/fresh.bin", fresh);
    ASSERT_TRUE(list.ChangeLink(Only().id, http.Url("/fresh.bin")));
    // The outcome is asked for as well, so that passing stops at a row which has reached its end
    // and not merely at an idle list.
    ASSERT_TRUE(
        Passes([this] { return Ended() && list.Rows().back()->outcome != TDownload::Outcome::None; }));
    EXPECT_EQ(list.Rows().back()->outcome, TDownload::Outcome::Finished);
    EXPECT_TRUE(BodyIs(OutDir() + "/file.bin", kLength));
    const std::vector<RecordedRequest> requests = http.Requests("/fresh.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    // Bytes 0 to 99999 are on disk, so the request starts at 100000. Its end is the length itself,
    // one past the last byte; HTTP has the server stop at the body's end.
    EXPECT_EQ(requests[1].range, "bytes=100000-300000");
    // With If-Range, a server whose file has another version sends the whole body instead of a
    // part that would not fit the kept bytes.
    EXPECT_EQ(requests[1].ifRange, "\"v1\"");
    EXPECT_EQ(http.Requests("/old.bin").size(), 3u);  // nothing more went to the old link
}

TEST_F(FreshLinkTest, AFreshLinkOfAnotherLengthStartsAgainFromByteZeroAndSaysWhy) {
    FailsWithAnExpiredLink();
    http.SetRoute("/other.bin", TestRoute::Pattern(kLength + 5));
    ASSERT_TRUE(list.ChangeLink(Only().id, http.Url("/other.bin")));
    ASSERT_TRUE(
        Passes([this] { return Ended() && list.Rows().back()->outcome != TDownload::Outcome::None; }));
    EXPECT_TRUE(BodyIs(OutDir() + "/file.bin", kLength + 5));
    const std::vector<RecordedRequest> requests = http.Requests("/other.bin");
    ASSERT_EQ(requests.size(), 2u);
    // The range is what proves the new start: pattern bytes depend only on their position, so a
    // body that kept the old first 100000 bytes would look the same on disk.
    EXPECT_EQ(requests[1].range, "bytes=0-300005");
    EXPECT_EQ(CountOf(log,
                      "the new link's file has another length: 300005 bytes, not 300000: starting again from "
                      "byte 0"),
              1);
}

TEST_F(FreshLinkTest, APausedDownloadGoesOnAtItsFreshLink) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    TestRoute held = TestRoute::Pattern(kLength);
    // The server holds the body here until release is set, so the download is certain to be midway
    // when it is paused.
    held.holdAfter = 100000;
    held.release = release;
    http.SetRoute("/slow.bin", held);
    Queue("/slow.bin");
    ASSERT_TRUE(Passes([this] { return list.ActiveCount() == 1 && Only().Counters().bodyBytes >= 100000; }));
    const std::uint64_t id = Only().id;
    ASSERT_TRUE(list.Pause(id, *worker));
    // Waits until the pause has taken hold and nothing is active; only then is the old link let
    // go, so it cannot complete the body first.
    ASSERT_TRUE(Passes([this, id] { return list.Find(id)->paused && list.ActiveCount() == 0; }));
    release->store(true);
    http.SetRoute("/fast.bin", TestRoute::Pattern(kLength));
    ASSERT_TRUE(list.ChangeLink(id, http.Url("/fast.bin")));
    // A paused download stands among the waiting jobs, and its new URL shows there before Resume
    // is called.
    EXPECT_EQ(list.WaitingJobs().front().url, http.Url("/fast.bin"));
    ASSERT_TRUE(list.Resume(id));
    ASSERT_TRUE(
        Passes([this, id] { return list.Find(id) && list.Find(id)->outcome != TDownload::Outcome::None; }));
    EXPECT_TRUE(BodyIs(OutDir() + "/file.bin", kLength));
    const std::vector<RecordedRequest> requests = http.Requests("/fast.bin");
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_TRUE(requests[1].range.has_value());
    // rfind from position 0 matches only a prefix: it gives 0 for "bytes=0-..." and npos for, say,
    // "bytes=100000-300000". The exact offset is left open; only a start from byte 0 is ruled out.
    EXPECT_NE(requests[1].range->rfind("bytes=0-", 0), 0u) << *requests[1].range;
}

TEST_F(FreshLinkTest, OnlyAPausedOrFailedDownloadTakesAFreshLink) {
    http.SetRoute("/done.bin", TestRoute::Pattern(1000));
    Queue("/done.bin");
    ASSERT_TRUE(Passes([this] { return Ended(); }));
    EXPECT_FALSE(list.ChangeLink(Only().id, http.Url("/x.bin")));  // finished
    // No pass runs after this, so the row stays waiting and the missing route does not matter.
    Queue("/waits.bin");
    EXPECT_FALSE(list.ChangeLink(list.Rows().back()->id, http.Url("/x.bin")));  // waiting, not paused
    EXPECT_FALSE(list.ChangeLink(9999, http.Url("/x.bin")));
}

}  // namespace
