/*
 * Treats an oversized request and a failed resize alike, through a null block.
 */
#include "worker/BodyBlock.h"

#include "worker/LogQueue.h"
#include "worker/UThreadCurl.h"

bool ResizeBodyBlock(TThreadCurl& worker, std::uint64_t size) {
    void* block = nullptr;
    // Beyond this the 32-bit cast below would cut the size: 0x100000000 would be stored as 0.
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

