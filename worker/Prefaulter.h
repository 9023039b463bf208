#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

// Brings the pages of a large body block into memory on a thread of its
// own, a bounded distance ahead of where the body is being copied, so that
// the receiving thread does not stop on a page fault every 4 KiB (for a
// 2 GiB body that is half a million faults). Memory grows only with what
// has arrived plus the lead. Best effort: on a kernel without the request,
// or once the block has moved, it simply stops, and pages fault in as
// usual. The block must stay allocated until the destructor has returned;
// a block that moves only makes the request fail harmlessly.
class TPrefaulter {
public:
    // Starts only for blocks of kMinBlock bytes or more.
    TPrefaulter(const unsigned char* block, std::uint64_t size, const std::atomic<std::uint32_t>& writeOffset);
    ~TPrefaulter();
    TPrefaulter(const TPrefaulter&) = delete;
    TPrefaulter& operator=(const TPrefaulter&) = delete;

    static constexpr std::uint64_t kMinBlock = 64u << 20;

private:
    void Run();

    const unsigned char* block_;
    std::uint64_t size_;
    const std::atomic<std::uint32_t>& writeOffset_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
