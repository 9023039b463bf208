#include "worker/BodyBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "worker/LogQueue.h"
#include "worker/UThreadCurl.h"

bool ResizeBodyBlock(TThreadCurl& worker, std::uint64_t size) {
    void* block = nullptr;
    if (size <= kMaxBlockSize) {
        block = worker.settings.resizeBlock(worker.buffer.load(std::memory_order_relaxed), size);
    }
    if (!block) {
        LogLine("not enough memory (realloc returned NULL)\n");
        return false;
    }
    worker.buffer.store(static_cast<unsigned char*>(block), std::memory_order_relaxed);
    worker.bufferSize.store(static_cast<std::uint32_t>(size), std::memory_order_relaxed);
    return true;
}

void PrefaultBodyBlock(TThreadCurl& worker, std::uint64_t end) {
    // How far ahead of the data the pages are brought in, per batch.
    constexpr std::uint64_t kAhead = 32u << 20;
    auto& request = worker.request_;
    const unsigned char* block = worker.buffer.load(std::memory_order_relaxed);
    const std::uint64_t size = worker.bufferSize.load(std::memory_order_relaxed);
    if (!block || size < kAhead) return;
    if (request.prefaultBlock != block) {
        request.prefaultBlock = block;
        request.prefaultedEnd = 0;
    }
    if (end <= request.prefaultedEnd) return;
    const std::uint64_t from = std::max(request.prefaultedEnd, end > kAhead ? end - kAhead : 0);
    const std::uint64_t to = std::min(end + kAhead, size);
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (base + from) & ~(page - 1);
    const std::uintptr_t last = (base + to) & ~(page - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    request.prefaultedEnd = to;
}
