#include "worker/BackgroundSync.h"

TBackgroundSync::TBackgroundSync(std::function<void(std::uint64_t)> syncTo)
    : syncTo_(std::move(syncTo)), thread_([this] { Run(); }) {}

TBackgroundSync::~TBackgroundSync() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool TBackgroundSync::Request(std::uint64_t offset) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (pending_) return false;
        pending_ = true;
        offset_ = offset;
    }
    wake_.notify_all();
    return true;
}

void TBackgroundSync::Drain() {
    std::unique_lock<std::mutex> g(lock_);
    wake_.wait(g, [this] { return !pending_; });
}

void TBackgroundSync::Run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        wake_.wait(g, [this] { return stop_ || pending_; });
        // A sync asked for before the stop still runs: its bytes are written.
        if (!pending_) return;
        const std::uint64_t offset = offset_;
        g.unlock();
        syncTo_(offset);
        g.lock();
        pending_ = false;
        // Drain waits on the same condition.
        wake_.notify_all();
    }
}
