#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TBackgroundSync;

// One helper thread that runs the bodies' syncs for every transfer of its
// owner (the worker loop), one after another in the order they were asked.
// The thread is started by the first sync and lives as long as this
// object: a download costs no thread of its own. The destructor runs the
// syncs already queued, then joins.
class TSyncThread {
public:
    TSyncThread() = default;
    ~TSyncThread();
    TSyncThread(const TSyncThread&) = delete;
    TSyncThread& operator=(const TSyncThread&) = delete;

private:
    friend class TBackgroundSync;

    // Under lock_: queues `lane`'s sync and starts the thread if needed.
    void QueueLocked(TBackgroundSync& lane);
    void Run();

    // Guards queue_, stop_ and every lane's pending_ and offset_: a lane
    // and the thread that runs it meet only here.
    std::mutex lock_;
    std::condition_variable wake_;  // a sync was queued, one ended, or the stop
    std::deque<TBackgroundSync*> queue_;
    bool stop_ = false;
    std::thread thread_;
};
