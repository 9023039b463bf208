// The global speed limit on real transfers: three downloads of a fast
// server under one limit together, the bytes measured where they leave the
// server; the shares follow downloads that end and a download's own limit.
#include <thread>

#include "DownloadFixture.h"
#include "downloads/DownloadList.h"
#include "downloads/SequencerState.h"
#include "worker/LogQueue.h"
#include "worker/TransferRecord.h"

namespace {

constexpr std::uint64_t kLimit = 900000;  // bytes per second, all together
// Far more than the test lets through at the limit: the bodies never end.
constexpr std::uint64_t kBody = 200ull << 20;

class SpeedLimitTest : public DownloadFixture {
protected:
    void SetUp() override {
        DownloadFixture::SetUp();
        list.maxRunning = 3;
        list.maxSpeed = kLimit;
        TDownloadHooks h;
        h.begin = [this] {
            TDownload& d = list.Current();
            JobFields fields;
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
        h.ended = [this](bool) { list.readyForNext = 1; };
        list.SetDownloadHooks(h);
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
            // A fast server, in small pieces: each piece is counted as it
            // goes out, so the count follows what the client takes.
            TestRoute route = TestRoute::Pattern(kBody);
            route.paceBytes = 16 * 1024;
            route.paceMs = 1;
            http.SetRoute(std::string("/") + name, route);
            JobTexts job;
            job.url = http.Url(std::string("/") + name);
            job.outFile = name;
            job.outFolder = OutDir();
            list.AddWaiting(job);
        }
    }
    void TearDown() override {
        std::vector<std::uint64_t> ids;
        for (const TDownload* row : list.Rows()) ids.push_back(row->id);
        for (std::uint64_t id : ids) list.Cancel(id, *worker);
        Passes([this] { return list.BegunCount() == 0 || AllIdle(); }, std::chrono::seconds(30));
        DownloadFixture::TearDown();
    }

    bool AllIdle() {
        for (const TDownload* row : list.Rows())
            if (row->seqState != SEQ_IDLE) return false;
        return true;
    }

    // Passes as the window runs them, about every 20 ms, until `done`.
    bool Passes(const std::function<bool()>& done, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            ListPass(list);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The downloads receiving now, in list order.
    std::vector<TDownload*> Receiving() {
        std::vector<TDownload*> receiving;
        for (const TDownload* row : list.Rows()) {
            TDownload* d = list.Find(row->id);
            if (d->seqState == SEQ_WATCH_DATA && d->dataWatch.posted != STEP_NONE &&
                d->Counters().bodyBytes > 0)
                receiving.push_back(d);
        }
        return receiving;
    }

    std::vector<std::uint64_t> Limits() {
        std::vector<std::uint64_t> limits;
        for (TDownload* d : Receiving()) limits.push_back(d->Record().maxRecvSpeed.load());
        return limits;
    }

    TDownloadList list;
};

TEST_F(SpeedLimitTest, ThreeDownloadsTogetherStayWithinTheGlobalLimitAtTheServer) {
    ASSERT_TRUE(Passes([this] { return Receiving().size() == 3; }, std::chrono::seconds(30)))
        << "the three downloads did not all receive";
    EXPECT_EQ(Limits(), (std::vector<std::uint64_t>{kLimit / 3, kLimit / 3, kLimit / 3}));
    // The socket buffers fill at the start, faster than any limit; once
    // full they pass on what the client takes.
    Passes([] { return false; }, std::chrono::milliseconds(1500));
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t sent0 = http.BodyBytesSent();
    Passes([] { return false; }, std::chrono::seconds(5));
    const std::uint64_t sent1 = http.BodyBytesSent();
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    const double rate = static_cast<double>(sent1 - sent0) / seconds;
    EXPECT_LE(rate, kLimit * 1.05) << (sent1 - sent0) << " bytes in " << seconds << " s";
    // Not starved either: a loaded machine still moves a megabyte a second.
    EXPECT_GE(rate, kLimit * 0.3) << (sent1 - sent0) << " bytes in " << seconds << " s";
    std::printf("measured %.0f B/s under a limit of %llu B/s\n", rate,
                static_cast<unsigned long long>(kLimit));
}

TEST_F(SpeedLimitTest, SharesFollowADownloadThatEndsAndADownloadsOwnLimit) {
    ASSERT_TRUE(Passes([this] { return Receiving().size() == 3; }, std::chrono::seconds(30)));
    std::vector<TDownload*> three = Receiving();
    // Its own limit below its share: the others share the rest.
    ASSERT_TRUE(list.SetSpeedLimit(three[0]->id, 100000));
    EXPECT_EQ(Limits(), (std::vector<std::uint64_t>{100000, 400000, 400000}));
    // One ends: the two left share the whole.
    ASSERT_TRUE(list.Cancel(three[2]->id, *worker));
    ASSERT_TRUE(Passes([this] { return Receiving().size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(Limits(), (std::vector<std::uint64_t>{100000, kLimit - 100000}));
    // No global limit: each keeps only its own.
    list.maxSpeed = 0;
    list.BalanceSpeeds();
    EXPECT_EQ(Limits(), (std::vector<std::uint64_t>{100000, 0}));
}

}  // namespace
