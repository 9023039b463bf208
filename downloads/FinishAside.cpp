/*
 * Runs posted work on a pool that grows on demand: Post queues it under the lock, and Run takes it
 * in order and signals done_ after each piece.
 */
#include "downloads/FinishAside.h"

TFinishAside::~TFinishAside() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void TFinishAside::Post(std::function<void()> work, std::size_t threads) {
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(std::move(work));
        // A woken thread counts as idle until it takes its work, so idle_ is compared with the
        // queue's length: one idle thread and two queued pieces start another thread, if the limit
        // allows.
        if (idle_ < queue_.size() && threads_.size() < (threads == 0 ? 1 : threads))
            threads_.emplace_back([this] { Run(); });
    }
    wake_.notify_one();
}

void TFinishAside::Run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        ++idle_;
        wake_.wait(g, [this] { return stop_ || !queue_.empty(); });
        --idle_;
        // Work posted before the stop still runs.
        if (queue_.empty()) return;
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        g.unlock();
        work();
        done_.Signal();
        g.lock();
    }
}
