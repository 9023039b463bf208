// The body's background sync: Drain holds the receiving thread until a
// running sync has reported, so that a body moved back (another version)
// is never reported under facts that came after the sync began.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "WorkerFixture.h"
#include "worker/BackgroundSync.h"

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
