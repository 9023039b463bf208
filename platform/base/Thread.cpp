#include "base/Thread.h"

#include <chrono>

TThread::TThread(bool /*CreateSuspended*/) {
    // Every thread of this program is created suspended; starting from the
    // constructor would run Execute before the derived object exists.
}

TThread::~TThread() {
    // A thread still running here would outlive its object: wait for it.
    if (thread_.joinable()) thread_.join();
}

void TThread::Resume() {
    bool expected = false;
    if (!started_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
    thread_ = std::thread([this] {
        Execute();
        finished_.store(true, std::memory_order_release);
    });
}

bool TThread::WaitFor(unsigned timeoutMs) {
    if (!Started()) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Finished()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (thread_.joinable()) thread_.join();
    return true;
}
