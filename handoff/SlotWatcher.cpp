#include "handoff/SlotWatcher.h"

#include <chrono>

#include "handoff/JobRecord.h"
#include "handoff/JobSlot.h"
#include "handoff/SlotWake.h"

TSlotWatcher::TSlotWatcher(std::int32_t* word, unsigned recheckMs)
    : word_(word), recheckMs_(recheckMs), observed_(SLOT_FREE) {
    thread_ = std::thread([this] { Run(); });
}

TSlotWatcher::TSlotWatcher(std::int32_t* word, Intake intake, unsigned recheckMs)
    : word_(word), intake_(std::move(intake)), recheckMs_(recheckMs), observed_(SLOT_FREE) {
    thread_ = std::thread([this] { RunIntake(); });
}

TSlotWatcher::~TSlotWatcher() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_.store(true);
    }
    looked_.notify_all();
    // Ends a futex sleep at once; other waiters on the word just look again.
    WakeWordWaiters(word_);
    thread_.join();
}

void TSlotWatcher::Observe(std::int32_t state) {
    {
        std::lock_guard<std::mutex> g(lock_);
        observed_.store(state);
        looks_.fetch_add(1);
    }
    looked_.notify_all();
}

void TSlotWatcher::AwaitLook(std::uint32_t lastLook) {
    std::unique_lock<std::mutex> g(lock_);
    looked_.wait_for(g, std::chrono::milliseconds(recheckMs_),
                     [&] { return stop_.load() || looks_.load() != lastLook; });
}

void TSlotWatcher::RunIntake() {
    while (!stop_.load()) {
        const std::uint32_t lastLook = looks_.load();
        bool tookIn = false;
        const std::int32_t after = intake_(&tookIn);
        if (tookIn) posted_.Signal();
        if (stop_.load()) break;
        // A post the intake left (the list is closing) or a word that holds
        // no state: the GUI's pass deals with it; sleeping on it would spin.
        if (after == SLOT_POSTED || !JobSlot::KnownState(after)) {
            posted_.Signal();
            AwaitLook(lastLook);
            continue;
        }
        if (WaitWhileWordIs(word_, after, recheckMs_) == WordWait::Failed) AwaitLook(lastLook);
    }
}

void TSlotWatcher::Run() {
    bool awaitLook = false;  // signalled: let the GUI look before sleeping again
    std::uint32_t lastLook = looks_.load();
    while (!stop_.load()) {
        if (awaitLook) {
            std::unique_lock<std::mutex> g(lock_);
            looked_.wait_for(g, std::chrono::milliseconds(recheckMs_),
                             [&] { return stop_.load() || looks_.load() != lastLook; });
            awaitLook = false;
        }
        if (stop_.load()) break;
        lastLook = looks_.load();
        const std::int32_t seen = observed_.load();
        // A job the GUI's intake has not taken yet (posted after it): no
        // sleeping on POSTED, whose next post would look the same.
        if (seen == SLOT_POSTED) {
            posted_.Signal();
            awaitLook = true;
            continue;
        }
        switch (WaitWhileWordIs(word_, seen, recheckMs_)) {
            case WordWait::Woken:
            case WordWait::Changed:
                if (stop_.load()) return;
                posted_.Signal();
                awaitLook = true;
                break;
            case WordWait::TimedOut:
                break;
            case WordWait::Failed:
                awaitLook = true;  // nothing to sleep on until the GUI has repaired the slot
                break;
        }
    }
}
