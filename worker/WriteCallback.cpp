#include "worker/WriteCallback.h"

#include <cstring>

#include "worker/BodyBlock.h"
#include "worker/LogQueue.h"
#include "worker/UThreadCurl.h"

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* record) {
    auto& worker = *static_cast<TThreadCurl*>(record);
    const std::size_t n = size * count;
    worker.status.store(CURL_RECEIVING, std::memory_order_relaxed);
    auto& request = worker.request_;
    // No body is collected for a length the counters cannot hold.
    if (request.lengthRefused && !request.headerOnly) return 0;
    if (!request.bodyStarted) {
        request.bodyStarted = true;
        // A range request answered with the whole body: store it from the
        // start instead of appending a second copy at lastByte.
        if (request.rangeAsked && request.responseCode == 200 && worker.lastByte.load() != 0) {
            LogLine("range not honoured (status 200): body stored from byte 0");
            worker.writeOffset.store(0, std::memory_order_relaxed);
            worker.lastByte.store(0, std::memory_order_relaxed);
        }
    }
    const std::uint64_t offset = worker.writeOffset.load(std::memory_order_relaxed);
    const std::uint64_t needed = offset + n + 1;
    if (needed > worker.bufferSize.load(std::memory_order_relaxed) && !ResizeBodyBlock(worker, needed)) {
        return 0;
    }
    if (n != 0) std::memcpy(worker.buffer.load(std::memory_order_relaxed) + offset, data, n);
    worker.writeOffset.store(static_cast<std::uint32_t>(offset + n), std::memory_order_relaxed);
    worker.lastByte.fetch_add(static_cast<std::uint32_t>(n), std::memory_order_relaxed);
    return n;
}
