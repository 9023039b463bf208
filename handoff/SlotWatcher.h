#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "base/EventFd.h"

// The server's ear on the slot: a thread that sleeps on the slot's state
// word and signals Posted() when a client has woken the word after its post
// (or the word no longer holds what the GUI last saw), so the intake runs
// at once instead of at the next tick.
//
// The thread never reads the word itself (only the kernel does, in the
// futex call): the GUI thread, which validates the slot at every use, tells
// it what it saw with Observe. After each signal the thread waits for the
// GUI's next look (at most kRecheckMs), so a word that keeps another value
// costs one signal per pass, never a busy loop.
//
// With an intake, the thread takes each post in itself, as soon as its
// client wakes the word: a client is let go without waiting for a pass of
// the window, however long the window's pass takes. The intake validates
// the slot at every use; the GUI is signalled once per job taken in.
class TSlotWatcher {
public:
    // Takes a posted job in, if there is one; returns what the state word
    // holds after its look and sets *tookIn. Runs on the watcher's thread.
    using Intake = std::function<std::int32_t(bool* tookIn)>;

    // `word` lies in a shared mapping that outlives this object. The first
    // look assumes SLOT_FREE until the first Observe.
    explicit TSlotWatcher(std::int32_t* word, unsigned recheckMs = kRecheckMs);
    // The same with an intake of its own (see above); its first look is at once.
    TSlotWatcher(std::int32_t* word, Intake intake, unsigned recheckMs = kRecheckMs);
    ~TSlotWatcher();  // stops and joins the thread
    TSlotWatcher(const TSlotWatcher&) = delete;
    TSlotWatcher& operator=(const TSlotWatcher&) = delete;

    // GUI thread: the state it read after its intake; from now on the
    // thread sleeps while the word still holds it.
    void Observe(std::int32_t state);

    // Readable when the GUI should run its intake.
    TEventFd& Posted() { return posted_; }

    // Longest sleep between two looks of its own: bounds what a change
    // without a wake (an older client) or a lost signal costs.
    static constexpr unsigned kRecheckMs = 1000;

private:
    void Run();
    void RunIntake();
    // Waits until the GUI has looked since `lastLook` (at most recheckMs_).
    void AwaitLook(std::uint32_t lastLook);

    std::int32_t* word_;
    Intake intake_;
    unsigned recheckMs_;
    TEventFd posted_;
    std::mutex lock_;  // orders Observe against the thread's wait for it
    std::condition_variable looked_;
    std::atomic<std::int32_t> observed_;
    std::atomic<std::uint32_t> looks_{0};  // one more at every Observe
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
