// The body's background sync: Drain holds the receiving thread until a
// running sync has reported, so that a body moved back (another version)
// is never reported under facts that came after the sync began; and every
// download's syncs share the worker's one helper thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "WorkerFixture.h"
#include "worker/BackgroundSync.h"
#include "worker/SyncThread.h"

namespace {

using namespace std::chrono_literals;

TEST(BackgroundSyncDrain, WaitsUntilTheRunningSyncHasReported) {
    std::atomic<bool> entered{false}, release{false}, reported{false};
    TBackgroundSync sync([&](std::uint64_t) {
        entered = true;
        while (!release) std::this_thread::sleep_for(1ms);
        reported = true;
    });
    ASSERT_TRUE(sync.Request(100));
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }, 10s));
    std::atomic<bool> drained{false};
    std::atomic<bool> reportedAtDrain{false};
    std::thread drainer([&] {
        sync.Drain();
        reportedAtDrain = reported.load();
        drained = true;
    });
    // However long the sync takes, Drain does not return before it ends.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(drained.load());
    release = true;
    EXPECT_TRUE(WaitUntil([&] { return drained.load(); }, 10s));
    drainer.join();
    EXPECT_TRUE(reportedAtDrain.load());
    EXPECT_TRUE(sync.Request(200));  // free again
}

TEST(BackgroundSyncDrain, ReturnsAtOnceWhenNoSyncRuns) {
    std::atomic<int> syncs{0};
    TBackgroundSync sync([&](std::uint64_t) { ++syncs; });
    sync.Drain();
    ASSERT_TRUE(sync.Request(1));
    sync.Drain();
    EXPECT_EQ(syncs.load(), 1);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// Downloads one after another through one worker loop, each with a
// transfer record of its own, as the download list makes them.
class SyncHelperOfTheWorker : public WorkerFixture {
protected:
    void SetUp() override {
        WorkerFixture::SetUp();
        worker->Resume();
    }
};

TEST_F(SyncHelperOfTheWorker, EveryDownloadsBodySyncsOnTheOneHelperThreadOfTheWorker) {
    // Paced, so that syncs fall due while each body still arrives.
    TestRoute route = TestRoute::Pattern(16 * 4096);
    route.paceBytes = 4096;
    route.paceMs = 15;
    server.SetRoute("/paced", route);
    std::mutex lock;
    std::set<pid_t> syncThreads;
    std::atomic<pid_t> workerThread{0};
    constexpr int kDownloads = 4;
    for (int i = 0; i < kDownloads; ++i) {
        const std::string path = dir + "/own" + std::to_string(i);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        int syncs = 0;
        {
            TTransferRecord record;
            record.settings.syncEveryBytes = 4096;
            record.settings.syncEvery = std::chrono::hours(1);
            record.settings.onCommandTaken = [&](std::int32_t) { workerThread = static_cast<pid_t>(::gettid()); };
            record.SetJob(server.Url("/paced"), "", "");
            record.SetOutput(fd, [&](std::uint64_t, std::uint64_t, const std::string&) {
                std::lock_guard<std::mutex> g(lock);
                syncThreads.insert(static_cast<pid_t>(::gettid()));
                ++syncs;
            });
            worker->Post(record, STEP_DOWNLOAD_DATA_FIRST);
            ASSERT_TRUE(WaitUntil([&] { return record.command.load(std::memory_order_acquire) == STEP_NONE; },
                                  std::chrono::seconds(60)));
            EXPECT_EQ(record.lastByte.load(), 16u * 4096);
        }
        ::close(fd);
        EXPECT_GE(syncs, 1) << "download " << i << " had no sync beside its request";
    }
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(syncThreads.size(), 1u) << "the downloads' syncs ran on " << syncThreads.size() << " threads";
    EXPECT_EQ(syncThreads.count(workerThread.load()), 0u) << "a sync held the worker thread up";
}

TEST(BackgroundSyncShared, EachFileWaitsOnlyForItsOwnSyncAndBothRun) {
    TSyncThread helper;
    std::atomic<bool> release{false}, aEntered{false};
    std::atomic<std::uint64_t> aAt{0}, bAt{0};
    TBackgroundSync a([&](std::uint64_t offset) {
        aEntered = true;
        while (!release) std::this_thread::sleep_for(1ms);
        aAt = offset;
    }, &helper);
    TBackgroundSync b([&](std::uint64_t offset) { bAt = offset; }, &helper);
    ASSERT_TRUE(a.Request(10));
    ASSERT_TRUE(WaitUntil([&] { return aEntered.load(); }, 10s));
    // Each file's own request is refused while its sync runs or waits...
    EXPECT_FALSE(a.Request(11));
    ASSERT_TRUE(b.Request(20));
    EXPECT_FALSE(b.Request(21));
    release = true;
    // ...and both run, in the order asked.
    b.Drain();
    EXPECT_EQ(aAt.load(), 10u);
    EXPECT_EQ(bAt.load(), 20u);
    EXPECT_TRUE(a.Request(12));
    a.Drain();
    EXPECT_EQ(aAt.load(), 12u);
}

}  // namespace
