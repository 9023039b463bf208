// A finish whose file work (the body's sync, its digests, the publish) runs
// on the list's finish threads while the passes go on, as with several
// downloads at once: the download waits in its last step until the work
// has ended, then ends exactly as a finish within the pass does.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "DownloadFixture.h"
#include "checksum/Digest.h"
#include "downloads/FinishAside.h"
#include "downloads/SequencerState.h"
#include "http/TestBody.h"
#include "support/ScopedEnv.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLength = 200000;

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string PatternSha256(std::uint64_t length) {
    TDigest digest(TDigestKind::Sha256);
    for (std::uint64_t i = 0; i < length; ++i) {
        const unsigned char byte = TestBody::Byte(i);
        digest.Update(&byte, 1);
    }
    return digest.FinishHex();
}

// Holds the finish threads' first piece of work until let go.
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait(g, [this] { return open_; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> g(lock_);
            open_ = true;
        }
        wake_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool open_ = false;
};

}  // namespace

// Where the finish runs: within the pass (one download at a time) or aside.
class FinishWhere : public DownloadFixture, public ::testing::WithParamInterface<int> {
protected:
    void Place(TDownload& d) {
        atOnce = GetParam();
        d.finishAside = &aside;
        d.downloadsAtOnce = &atOnce;
    }
    // Passes until `d` is idle; false after the bound.
    bool PassUntilIdle(TDownload& d) {
        return Eventually([&] {
            Pass(d);
            return d.seqState == SEQ_IDLE;
        }, std::chrono::seconds(30));
    }
    int atOnce = 1;
    TFinishAside aside;
};

TEST_P(FinishWhere, ABodyIsPublishedWholeWithItsChecksumJudgedAndLoggedInOrder) {
    http.SetRoute("/c.bin", TestRoute::Pattern(kLength));
    const std::string sha = PatternSha256(kLength);
    TDownload d;
    Place(d);
    d.texts.checksum = "sha256:" + sha;
    DownloadTrace trace;
    Attach(d, trace, http.Url("/c.bin"));
    ASSERT_TRUE(PassUntilIdle(d));
    const std::string path = OutDir() + "/c.bin";
    EXPECT_EQ(d.outcome, TDownload::Outcome::Finished);
    EXPECT_TRUE(BodyIs(path, kLength));
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::Matches);
    EXPECT_EQ(d.checksum.readBack, 0u);
    EXPECT_TRUE(InOrder(trace.lines, {"download step 3", "checksum matches: SHA-256 " + sha,
                                      "FINISHED, writing file: " + path}))
        << ::testing::PrintToString(trace.lines);
    EXPECT_EQ(trace.finishes, 1);
    EXPECT_EQ(trace.ends, 1);
    // Nothing hidden is left: the partial file became the body, its
    // record went.
    EXPECT_EQ(Entries(OutDir()), std::vector<std::string>{"c.bin"});
}

TEST_P(FinishWhere, TwoBodiesOfOneNameBothStandUnderFreeNames) {
    http.SetRoute("/a/same.bin", TestRoute::Pattern(3000));
    http.SetRoute("/b/same.bin", TestRoute::Pattern(5000));
    TDownload a, b;
    Place(a);
    Place(b);
    DownloadTrace ta, tb;
    Attach(a, ta, http.Url("/a/same.bin"));
    Attach(b, tb, http.Url("/b/same.bin"));
    ASSERT_TRUE(Eventually([&] {
        Pass(a);
        Pass(b);
        return a.seqState == SEQ_IDLE && b.seqState == SEQ_IDLE;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(a.outcome, TDownload::Outcome::Finished);
    EXPECT_EQ(b.outcome, TDownload::Outcome::Finished);
    ASSERT_NE(a.endPath, b.endPath);
    EXPECT_TRUE(BodyIs(a.endPath, 3000)) << a.endPath;
    EXPECT_TRUE(BodyIs(b.endPath, 5000)) << b.endPath;
    EXPECT_EQ(Entries(OutDir()), (std::vector<std::string>{"same (1).bin", "same.bin"}));
}

TEST_P(FinishWhere, ABodyThatCannotBePublishedIsKeptAndSaidSo) {
    ScopedEnv nothingWorks({{"HOPVANE_TEST_PUBLISH_FAILS", std::string("link,rename,copy")}});
    http.SetRoute("/k.bin", TestRoute::Pattern(kLength));
    TDownload d;
    Place(d);
    DownloadTrace trace;
    Attach(d, trace, http.Url("/k.bin"));
    ASSERT_TRUE(PassUntilIdle(d));
    EXPECT_EQ(d.outcome, TDownload::Outcome::Failed);
    ASSERT_FALSE(d.keptBodyPath.empty());
    EXPECT_TRUE(BodyIs(d.keptBodyPath, kLength));
    EXPECT_EQ(CountOf(trace.lines, "ERROR: could not publish; the body is kept in " + d.keptBodyPath), 1);
    EXPECT_FALSE(fs::exists(OutDir() + "/k.bin"));
}

INSTANTIATE_TEST_SUITE_P(Places, FinishWhere, ::testing::Values(1, 3),
                         [](const auto& info) { return info.param == 1 ? "WithinThePass" : "Aside"; });

class FinishAside : public DownloadFixture {};

TEST_F(FinishAside, TheDownloadWaitsInItsLastStepUntilTheWorkHasEndedAndIsSignalled) {
    http.SetRoute("/w.bin", TestRoute::Pattern(kLength));
    TFinishAside aside;
    int atOnce = 2;
    Gate gate;
    // The one thread is busy: the download's work waits behind this.
    aside.Post([&gate] { gate.Wait(); }, 1);
    TDownload d;
    d.finishAside = &aside;
    d.downloadsAtOnce = &atOnce;
    DownloadTrace trace;
    Attach(d, trace, http.Url("/w.bin"));
    ASSERT_TRUE(Eventually([&] {
        Pass(d);
        return d.seqState == SEQ_STEP3 && CountOf(trace.lines, "download step 3") == 1;
    }, std::chrono::seconds(30)));
    for (int i = 0; i < 5; ++i) Pass(d);
    // Still finishing: nothing published, nothing ended, cancel has no hold.
    EXPECT_EQ(d.seqState, SEQ_STEP3);
    EXPECT_EQ(trace.finishes, 0);
    EXPECT_EQ(trace.ends, 0);
    EXPECT_FALSE(fs::exists(OutDir() + "/w.bin"));
    EXPECT_FALSE(d.Running());
    aside.Done().Clear();
    gate.Open();
    // The end of the work is signalled, for the window's pass to run.
    EXPECT_TRUE(Eventually([&] { return aside.Done().Clear(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(Eventually([&] {
        Pass(d);
        return d.seqState == SEQ_IDLE;
    }, std::chrono::seconds(30)));
    EXPECT_EQ(d.outcome, TDownload::Outcome::Finished);
    EXPECT_TRUE(BodyIs(OutDir() + "/w.bin", kLength));
    EXPECT_EQ(trace.finishes, 1);
    EXPECT_EQ(CountOf(trace.lines, "download step 3"), 1);
}

TEST(FinishAsideThreads, WorkPostedBeforeTheEndRunsToItsEnd) {
    std::atomic<int> ran{0};
    {
        TFinishAside aside;
        Gate gate;
        aside.Post([&gate] { gate.Wait(); }, 2);
        for (int i = 0; i < 6; ++i) aside.Post([&ran] { ran.fetch_add(1); }, 2);
        gate.Open();
    }
    EXPECT_EQ(ran.load(), 6);
}
