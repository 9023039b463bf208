#pragma once
#include <cstdint>
#include <functional>
#include <memory>

class TSyncThread;

// Runs one file's syncs on a helper thread, so that the receiving thread
// goes on while the disk catches up (a sync of 64 MiB takes as long as the
// disk needs to write it; inline, the transfer would stand still as long).
// At most one sync of this file runs or waits at a time; a request while
// one does is refused and asked again later. The destructor waits for this
// file's sync, so nothing touches the file once its owner has ended the
// request.
class TBackgroundSync {
public:
    // `syncTo(offset)` syncs the file and reports bytes [0, offset) as on
    // disk. It runs on `helper`, which every file of a worker shares and
    // which must outlive this object; without one, on a thread of this
    // object's own.
    explicit TBackgroundSync(std::function<void(std::uint64_t offset)> syncTo, TSyncThread* helper = nullptr);
    ~TBackgroundSync();
    TBackgroundSync(const TBackgroundSync&) = delete;
    TBackgroundSync& operator=(const TBackgroundSync&) = delete;

    // Starts a sync up to `offset`; false when one is still running.
    bool Request(std::uint64_t offset);
    // Returns once no sync of this file runs or waits: one that started
    // reports what the file held then, and must not see what changes after
    // this call.
    void Drain();

private:
    friend class TSyncThread;

    std::function<void(std::uint64_t)> syncTo_;
    std::unique_ptr<TSyncThread> own_;  // only without a shared helper
    TSyncThread& helper_;
    // Guarded by the helper's lock.
    bool pending_ = false;  // a request waits for the helper, or runs
    std::uint64_t offset_ = 0;
};
