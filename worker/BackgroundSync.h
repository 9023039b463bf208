#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Runs a body's syncs on a thread of its own, so that the receiving thread
// goes on while the disk catches up (a sync of 64 MiB takes as long as the
// disk needs to write it; inline, the transfer would stand still as long).
// At most one sync runs at a time; a request while one runs is refused and
// asked again later. The destructor waits for a running sync and joins, so
// nothing touches the file once its owner has ended the request.
class TBackgroundSync {
public:
    // `syncTo(offset)` syncs the file and reports bytes [0, offset) as on disk.
    explicit TBackgroundSync(std::function<void(std::uint64_t offset)> syncTo);
    ~TBackgroundSync();
    TBackgroundSync(const TBackgroundSync&) = delete;
    TBackgroundSync& operator=(const TBackgroundSync&) = delete;

    // Starts a sync up to `offset`; false when one is still running.
    bool Request(std::uint64_t offset);
    // Returns once no sync runs: one that started reports what the file
    // held then, and must not see what changes after this call.
    void Drain();

private:
    void Run();

    std::function<void(std::uint64_t)> syncTo_;
    std::mutex lock_;  // guards the three fields below
    std::condition_variable wake_;
    bool pending_ = false;  // a request waits for the thread, or runs
    bool stop_ = false;
    std::uint64_t offset_ = 0;
    std::thread thread_;
};
