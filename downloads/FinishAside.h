#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/EventFd.h"

// A few threads, living as long as the list, that run the slow file work
// of finishes (the body's sync, its digests read back, the publish and its
// folder's sync) while the window's thread goes on. With several downloads
// at once their finishes sync side by side instead of one after another
// within a pass, and the pass is not held up by the disk. Done() is
// signalled after each piece of work; the window's pass then looks at
// what ended.
class TFinishAside {
public:
    TFinishAside() = default;
    // Runs what was posted to its end (a body half published is never left
    // so), then stops the threads.
    ~TFinishAside();
    TFinishAside(const TFinishAside&) = delete;
    TFinishAside& operator=(const TFinishAside&) = delete;

    // Runs `work` on one of at most `threads` threads (at least one); a
    // thread is started only when every one is busy.
    void Post(std::function<void()> work, std::size_t threads);
    TEventFd& Done() { return done_; }

private:
    void Run();

    TEventFd done_;  // declared first: the threads that signal it end before it
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
