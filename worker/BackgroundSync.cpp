/*
 * Hands one file's sync to a helper thread, with pending_ under the helper's lock telling both
 * sides whether one is outstanding.
 */
#include "worker/BackgroundSync.h"

#include <mutex>

#include "worker/SyncThread.h"

// own_ is declared before helper_, so it already exists when the reference binds to it.
TBackgroundSync::TBackgroundSync(std::function<void(std::uint64_t)> syncTo, TSyncThread* helper)
    : syncTo_(std::move(syncTo)),
      own_(helper ? nullptr : std::make_unique<TSyncThread>()),
      helper_(helper ? *helper : *own_) {}

TBackgroundSync::~TBackgroundSync() {
    // The helper may still hold this lane in its queue or run its sync.
    Drain();
}

bool TBackgroundSync::Request(std::uint64_t offset) {
    {
        std::lock_guard<std::mutex> g(helper_.lock_);
        if (pending_) return false;
        pending_ = true;
        offset_ = offset;
        helper_.QueueLocked(*this);
    }
    // Drain waits on wake_ too, so a single notify could reach a drainer instead.
    helper_.wake_.notify_all();
    return true;
}

void TBackgroundSync::Drain() {
    std::unique_lock<std::mutex> g(helper_.lock_);
    helper_.wake_.wait(g, [this] { return !pending_; });
}
