// The server's watcher on the slot's state word, with the real slot and a
// client's real hand-off.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "SlotFixtures.h"
#include "handoff/SlotWatcher.h"

namespace {

bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

// The watcher's own periodic look is pushed far beyond every wait here, so
// each signal a test sees came from a wake or from a look of the GUI.
constexpr unsigned kNoRecheckMs = 600000;
constexpr int kSignalMs = 10000;  // generous: a loaded machine
constexpr int kQuietMs = 300;

class Watcher : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()); }
    std::unique_ptr<TSlotWatcher> Watch() {
        return std::make_unique<TSlotWatcher>(&server.slot().view()->slotState, kNoRecheckMs);
    }

    ScopedSlotName name;
    InProcessServer server{name.name()};
};

TEST_F(Watcher, ClientsHandOffWakesItAndNothingElseDoes) {
    ASSERT_EQ(server.slot().LoadState(), SLOT_FREE);
    auto watcher = Watch();
    watcher->Observe(SLOT_FREE);
    EXPECT_FALSE(Readable(watcher->Posted().fd(), kQuietMs));

    std::unique_ptr<JobSlot> client = OpenSlot(name.name());
    ASSERT_TRUE(client);
    std::atomic<int> outcome{-1};
    std::thread handOff([&] { outcome = static_cast<int>(client->HandOver({"http://127.0.0.1:9/a"})); });
    const bool woken = Readable(watcher->Posted().fd(), kSignalMs);
    JobRecord job{};
    const bool taken = woken && server.TakeOne(&job);
    if (!taken) server.TakeIn(1, std::chrono::seconds(10));  // never leave the client waiting
    handOff.join();
    ASSERT_TRUE(woken);
    EXPECT_TRUE(taken);
    EXPECT_STREQ(job.url, "http://127.0.0.1:9/a");
    EXPECT_EQ(outcome.load(), static_cast<int>(JobSlot::HandOff::Posted));
}

TEST_F(Watcher, WordThatKeepsAnotherValueCostsOneSignalPerLook) {
    // The word holds another value than the one the watcher starts from: it
    // says so once, then waits for the GUI to look before it says more.
    ASSERT_TRUE(server.slot().CompareExchangeState(SLOT_FREE, SLOT_WRITING));
    auto watcher = Watch();
    ASSERT_TRUE(Readable(watcher->Posted().fd(), kSignalMs));
    EXPECT_TRUE(watcher->Posted().Clear());
    EXPECT_FALSE(Readable(watcher->Posted().fd(), kQuietMs));

    // The GUI has seen WRITING: quiet until the post wakes the word.
    watcher->Observe(SLOT_WRITING);
    EXPECT_FALSE(Readable(watcher->Posted().fd(), kQuietMs));
    server.slot().StoreState(SLOT_POSTED);
    EXPECT_TRUE(Readable(watcher->Posted().fd(), kSignalMs));
}

TEST_F(Watcher, JobTheGuiSawWaitingIsSignalledAtOnce) {
    // A post that came after the GUI's intake: the GUI saw POSTED, and the
    // watcher must not sleep on it, since the next post would look the same.
    server.slot().StoreState(SLOT_POSTED);
    auto watcher = Watch();
    ASSERT_TRUE(Readable(watcher->Posted().fd(), kSignalMs));
    watcher->Posted().Clear();
    watcher->Observe(SLOT_POSTED);
    EXPECT_TRUE(Readable(watcher->Posted().fd(), kSignalMs));
}

}  // namespace
