/*
 * A helper thread walks the block in chunks, asking the kernel to make each one writable in
 * memory, and sleeps whenever it is a full lead ahead of the shared write offset.
 */
#include "worker/Prefaulter.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {
constexpr std::uint64_t kChunk = 16u << 20;  // one request to the kernel
constexpr std::uint64_t kLead = 256u << 20;  // how far ahead of the data
}  // namespace

TPrefaulter::TPrefaulter(const unsigned char* block, std::uint64_t size,
                         const std::atomic<std::uint32_t>& writeOffset)
    : block_(block), size_(size), writeOffset_(writeOffset) {
    if (block_ && size_ >= kMinBlock) thread_ = std::thread([this] { Run(); });
}

TPrefaulter::~TPrefaulter() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

void TPrefaulter::Run() {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(block_);
    std::uint64_t next = 0;
    while (!stop_.load(std::memory_order_relaxed) && next < size_) {
        // Relaxed is enough: the offset only sets the pace, and no body bytes are read on the
        // strength of it.
        const std::uint64_t written = writeOffset_.load(std::memory_order_relaxed);
        if (next >= written + kLead) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const std::uint64_t end = std::min(next + kChunk, size_);
        const std::uintptr_t first = (base + next) & ~(page - 1);
        // Both ends round down, so a page split between two chunks is left to the next one, whose
        // `first` equals this `last`. A partial page at the block's end faults in normally.
        const std::uintptr_t last = (base + end) & ~(page - 1);
        if (last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) != 0)
            return;
        next = end;
    }
}
