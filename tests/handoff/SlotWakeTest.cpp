// Sleeping on the slot's page: an intake that frees the slot wakes whoever
// waits for the state word to change; letting the claim go rings for one
// of the clients queued to claim it, never all of them (a thousand clients
// behind the slot would all wake for every job). Threads stand in for the
// processes: the futex words and the locks of separate holds are the same
// either way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "handoff/SlotWake.h"
#include "SlotFixtures.h"

namespace {

constexpr unsigned kLongMs = 20000;  // no sleeper here ends by its time-out
constexpr auto kSettle = std::chrono::milliseconds(300);

// A thread asleep on `word` until woken: a claimer waits for a ring of it
// (the bell), anyone else for a change of it.
class Sleeper {
public:
    Sleeper(std::int32_t* word, bool claimer) {
        thread_ = std::thread([this, word, claimer] {
            started_.store(true);
            const WordWait how = claimer ? WaitForRing(word, kLongMs) : WaitWhileWordIs(word, 0, kLongMs);
            result_.store(static_cast<int>(how));
            woken_.store(true);
        });
        while (!started_.load()) std::this_thread::yield();
    }
    ~Sleeper() { thread_.join(); }
    bool woken() const { return woken_.load(); }
    WordWait result() const { return static_cast<WordWait>(result_.load()); }

private:
    std::atomic<bool> started_{false};
    std::atomic<bool> woken_{false};
    std::atomic<int> result_{-1};
    std::thread thread_;
};

int CountWoken(const std::vector<std::unique_ptr<Sleeper>>& sleepers) {
    int n = 0;
    for (const auto& s : sleepers) n += s->woken() ? 1 : 0;
    return n;
}

}  // namespace

TEST(SlotWake, ARingWakesExactlyOneQueuedClientAndAStateWakeNone) {
    alignas(4) std::int32_t state = 0;
    alignas(4) std::int32_t bell = 7;
    Sleeper watcher(&state, false);
    std::vector<std::unique_ptr<Sleeper>> claimers;
    for (int i = 0; i < 3; ++i) claimers.push_back(std::make_unique<Sleeper>(&bell, true));
    // Every thread is in its futex wait before the first wake.
    std::this_thread::sleep_for(kSettle);

    // The intake's wake of the state word reaches its watchers only.
    WakeWordWaiters(&state);
    std::this_thread::sleep_for(kSettle);
    EXPECT_TRUE(watcher.woken());
    EXPECT_EQ(watcher.result(), WordWait::Woken);
    EXPECT_EQ(CountWoken(claimers), 0);

    RingForOne(&bell);
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(CountWoken(claimers), 1);

    RingForOne(&bell);
    RingForOne(&bell);
    std::this_thread::sleep_for(kSettle);
    EXPECT_EQ(CountWoken(claimers), 3);
    for (const auto& c : claimers) EXPECT_EQ(c->result(), WordWait::Woken);
    // Nothing here changes the bell's value: it is another field's.
    EXPECT_EQ(bell, 7);
}

TEST(SlotWake, AClaimerWithoutARingLooksAgainAfterItsPause) {
    alignas(4) std::int32_t bell = 5;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForRing(&bell, 50), WordWait::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(45));
}

// A client that found the claim held sleeps on the bell; the holder's
// release rings it, so it claims and posts at once instead of at its next
// look (its pauses are 50 to 150 ms, so a look falls within 40 ms of a
// release in about two rounds of five by chance; two slow rounds are
// allowed for a loaded machine).
TEST(SlotWake, AReleasedClaimPassesAtOnceToAClientQueuedBehindIt) {
    ScopedSlotName name;
    InProcessServer server(name.name());
    ASSERT_TRUE(server.ok());
    std::unique_ptr<JobSlot> holder = OpenSlot(name.name());
    ASSERT_TRUE(holder);
    constexpr int kRounds = 8;
    int prompt = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(holder->TryLockWriter());
        std::atomic<int> outcome{-1};
        std::thread client([&] {
            std::unique_ptr<JobSlot> slot = OpenSlot(name.name());
            outcome.store(static_cast<int>(slot->HandOver({"http://127.0.0.1/queued"})));
        });
        // Long enough for the client to find the claim held and go to sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(holder->LoadState(), SLOT_FREE);
        const auto released = std::chrono::steady_clock::now();
        holder->UnlockWriter();
        while (holder->LoadState() != SLOT_POSTED &&
               std::chrono::steady_clock::now() - released < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto posted = std::chrono::steady_clock::now();
        if (posted - released < std::chrono::milliseconds(40)) ++prompt;
        EXPECT_EQ(server.TakeIn(1, std::chrono::seconds(5)).size(), 1u) << "round " << round;
        client.join();
        EXPECT_EQ(outcome.load(), static_cast<int>(JobSlot::HandOff::Posted)) << "round " << round;
    }
    EXPECT_GE(prompt, kRounds - 2);
}
