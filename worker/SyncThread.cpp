#include "worker/SyncThread.h"

#include "worker/BackgroundSync.h"

TSyncThread::~TSyncThread() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TSyncThread::QueueLocked(TBackgroundSync& lane) {
    queue_.push_back(&lane);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void TSyncThread::Run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        wake_.wait(g, [this] { return stop_ || !queue_.empty(); });
        // A sync asked for before the stop still runs: its bytes are written.
        if (queue_.empty()) return;
        TBackgroundSync& lane = *queue_.front();
        queue_.pop_front();
        const std::uint64_t offset = lane.offset_;
        g.unlock();
        lane.syncTo_(offset);
        g.lock();
        lane.pending_ = false;
        // A lane's Drain waits on the same condition.
        wake_.notify_all();
    }
}
