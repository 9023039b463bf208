#pragma once
#include <atomic>
#include <thread>

// A thread object whose body is the virtual Execute. Created suspended: the
// first Resume starts the thread, later ones do nothing. The object must
// outlive its thread.
class TThread {
public:
    explicit TThread(bool CreateSuspended);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Resume();
    bool Started() const { return started_.load(std::memory_order_acquire); }
    bool Finished() const { return finished_.load(std::memory_order_acquire); }

    // Waits up to timeoutMs for Execute to return and joins the thread.
    // True when the thread has ended (or was never started).
    bool WaitFor(unsigned timeoutMs);

protected:
    virtual void Execute() = 0;

private:
    std::thread thread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
};
