#include "worker/WriteCallback.h"

#include <cerrno>
#include <string>

#include "checksum/BodyDigest.h"
#include "worker/BackgroundSync.h"
#include "worker/LogQueue.h"
#include "worker/RecvSpeed.h"
#include "worker/ResponseFacts.h"
#include "worker/TransferRecord.h"

namespace {
// Chunks are collected up to this much before one write: 64 writes per
// MiB become one, and the memory stays small.
constexpr std::size_t kWriteBufferBytes = 1 << 20;
// File offsets (off_t) are signed 64-bit: no total beyond them is taken.
constexpr std::uint64_t kMaxTotal = 0x7FFFFFFFFFFFFFFFull;
}  // namespace

// Where a response's body goes, decided on its first chunk: a body is
// stored only where it belongs, and only over bytes of its own version.
class TBodyStore {
public:
    // False when the response's body must not be stored (the line is logged).
    static bool PlaceResponse(TTransferRecord& worker) {
        auto& request = worker.request;
        const std::string version = VersionOf(request.etag, request.lastModified);
        if (worker.segmentEnd.load(std::memory_order_relaxed) != 0) return PlaceSegment(worker, version);
        if (request.responseCode == 206) return PlacePartial(worker, version);
        if (request.responseCode != 200) return true;
        if (request.rangeAsked && worker.lastByte.load(std::memory_order_relaxed) != 0) {
            // A range request answered with the whole body: store it from the
            // start instead of appending a second copy at lastByte.
            LogLine(worker.logTag, "range not honoured (status 200): body stored from byte 0");
            MoveTo(worker, 0);
        }
        if (worker.lastByte.load(std::memory_order_relaxed) != 0) return true;
        worker.SetValidator(version);
        // A whole body's own length is the resource's length now, also a
        // shorter one than was announced before.
        const std::uint64_t length = worker.contentLength.load(std::memory_order_relaxed);
        if (request.rangeAsked && request.length && *request.length != length) {
            LogLine(worker.logTag, "length changed on the server: " + std::to_string(*request.length) + " bytes");
            TakeTotal(worker, *request.length);
        }
        return true;
    }

    // Writes all of the chunk at `offset`; 0 or an errno.
    static int WriteAt(TTransferRecord& worker, const char* data, std::size_t n, std::uint64_t offset) {
        if (worker.outputFd() < 0) return EBADF;
        const char* const start = data;
        const std::size_t size = n;
        const std::uint64_t at = offset;
        while (n > 0) {
            const ssize_t done = worker.settings.writeAt(worker.outputFd(), data, n, static_cast<off_t>(offset));
            if (done < 0 && errno == EINTR) continue;
            if (done < 0) return errno;
            if (done == 0) return EIO;
            data += done;
            n -= static_cast<std::size_t>(done);
            offset += static_cast<std::uint64_t>(done);
        }
        if (TBodyDigest* digest = worker.bodyDigest()) digest->Wrote(worker.outputFd(), start, size, at);
        return 0;
    }

private:
    // A 206 is checked whether a range was asked or not: without one the
    // body would land where the last one ended.
    static bool PlacePartial(TTransferRecord& worker, const std::string& version) {
        const auto& request = worker.request;
        const std::uint64_t asked = request.rangeAsked ? request.askedFrom : worker.lastByte.load(std::memory_order_relaxed);
        const auto& range = request.contentRange;
        if (!range || (range->total && *range->total > kMaxTotal)) {
            LogLine(worker.logTag, "ERROR: server sent no usable Content-Range, asked from " + std::to_string(asked));
            return false;
        }
        const std::uint64_t length = worker.contentLength.load(std::memory_order_relaxed);
        const bool otherTotal = range->total && *range->total != length;
        if (asked == 0) {
            // Nothing is kept yet: this response's version and total become the download's.
            if (range->first != 0) return RefuseRange(worker, *range, asked);
            if (otherTotal) {
                LogLine(worker.logTag, (length == 0 ? "length from Content-Range: " : "length changed on the server: ") +
                        std::to_string(*range->total) + " bytes");
                TakeTotal(worker, *range->total);
            }
            worker.SetValidator(version);
            return true;
        }
        if ((otherTotal && length != 0) || version != worker.Validator()) {
            // A tail of another version would splice two files into one.
            LogLine(worker.logTag, "resource changed on the server, starting again from byte 0");
            MoveTo(worker, 0);
            if (range->total) TakeTotal(worker, *range->total);
            worker.SetValidator(version);
            return false;
        }
        if (range->first > asked) return RefuseRange(worker, *range, asked);
        // An earlier start rewrites the overlap with the server's bytes.
        if (range->first < asked) MoveTo(worker, range->first);
        return true;
    }

    // A segment keeps only its own bytes of the download's version: a 206
    // of exactly the range it asked, of the same total. Anything else is
    // never stored; the download decides what follows (one connection, or
    // a start from byte 0 when the resource changed).
    static bool PlaceSegment(TTransferRecord& worker, const std::string& version) {
        const auto& request = worker.request;
        const auto& range = request.contentRange;
        const std::uint64_t length = worker.contentLength.load(std::memory_order_relaxed);
        const bool otherTotal = range && range->total && *range->total != length;
        const bool answered = request.responseCode == 200 || request.responseCode == 206;
        if (answered && (version != worker.Validator() || otherTotal)) {
            LogLine(worker.logTag, "resource changed on the server, starting again from byte 0");
            worker.refused.store(REFUSED_CHANGED, std::memory_order_relaxed);
            return false;
        }
        if (request.responseCode == 206 && range && range->total && range->first == request.askedFrom) return true;
        if (request.responseCode == 206 && range) return RefuseRange(worker, *range, request.askedFrom);
        LogLine(worker.logTag, "segment answered with status " + std::to_string(request.responseCode) +
                                   ", not the bytes asked from " + std::to_string(request.askedFrom));
        return false;
    }

    static bool RefuseRange(const TTransferRecord& worker, const TContentRange& range, std::uint64_t asked) {
        LogLine(worker.logTag, "ERROR: server sent bytes " + std::to_string(range.first) + "-" +
                                   std::to_string(range.last) + ", asked from " + std::to_string(asked));
        return false;
    }

    // Release, after any MoveTo: a GUI that loads the new (maybe smaller)
    // length and then the count sees the count moved with it.
    static void TakeTotal(TTransferRecord& worker, std::uint64_t total) {
        worker.rangeEnd.store(total, std::memory_order_relaxed);
        worker.contentLength.store(total, std::memory_order_release);
    }

    // Before the body moves back (and its version or length may change), a
    // sync still running ends: it reports the bytes and version it began
    // with, never new facts beside old bytes.
    static void MoveTo(TTransferRecord& worker, std::uint64_t offset) {
        if (TBackgroundSync* beside = worker.backgroundSync()) beside->Drain();
        worker.FlushPending();
        worker.writeOffset.store(offset, std::memory_order_relaxed);
        worker.lastByte.store(offset, std::memory_order_relaxed);
    }
};

namespace {
bool StoreChunk(TTransferRecord& worker, char* data, std::size_t n);
}  // namespace

std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* record) {
    auto& worker = *static_cast<TTransferRecord*>(record);
    const std::size_t n = size * count;
    worker.status.store(CURL_RECEIVING, std::memory_order_relaxed);
    auto& request = worker.request;
    if (request.headerOnly) {
        // Header text is counted as the body would be, never stored.
        worker.writeOffset.fetch_add(n, std::memory_order_relaxed);
        worker.lastByte.fetch_add(n, std::memory_order_relaxed);
        return n;
    }
    // The body of a redirect on the way is no part of the download.
    if (worker.PassingRedirect()) return n;
    // Ahead of its speed limit: libcurl keeps the chunk and reads no more
    // until the loop lets the transfer go on.
    if (HoldForRecvSpeed(worker, n)) return CURL_WRITEFUNC_PAUSE;
    // No body is collected for a length the counters cannot hold.
    if (request.lengthRefused) return 0;
    if (!request.bodyStarted) {
        request.bodyStarted = true;
        request.bodyRefused = !TBodyStore::PlaceResponse(worker);
        if (request.bodyRefused && worker.refused.load(std::memory_order_relaxed) != REFUSED_CHANGED)
            worker.refused.store(REFUSED_MISFIT, std::memory_order_relaxed);
    }
    if (request.bodyRefused || worker.writeError.load(std::memory_order_relaxed) != 0) return 0;
    // A segment stores up to its end, then its request ends (cleanly: the
    // loop counts a short write there as the segment's end).
    const std::size_t room = worker.SegmentRoom(n);
    if (room < n) {
        request.segmentReached = true;
        if (room != 0) StoreChunk(worker, data, room);
        return 0;
    }
    return StoreChunk(worker, data, n) ? n : 0;
}

namespace {

// Stores a chunk of the body where the response's bytes go; false when the
// write failed (writeError set).
bool StoreChunk(TTransferRecord& worker, char* data, std::size_t n) {
    auto& request = worker.request;
    auto& pending = worker.pending;
    if (request.buffered && n < kWriteBufferBytes) {
        if (pending.size() + n > kWriteBufferBytes && !worker.FlushPending()) return false;
        if (pending.empty()) request.pendingSince = std::chrono::steady_clock::now();
        pending.insert(pending.end(), data, data + n);
    } else {
        if (!worker.FlushPending()) return false;
        const std::uint64_t offset = worker.writeOffset.load(std::memory_order_relaxed);
        if (const int error = TBodyStore::WriteAt(worker, data, n, offset); error != 0) {
            worker.writeError.store(error, std::memory_order_relaxed);
            return false;
        }
        worker.writeOffset.store(offset + n, std::memory_order_relaxed);
        worker.lastByte.fetch_add(n, std::memory_order_relaxed);
    }
    worker.SyncIfDue(false);
    return true;
}

}  // namespace

bool TTransferRecord::FlushPending() {
    if (pending.empty()) return true;
    const std::uint64_t offset = writeOffset.load(std::memory_order_relaxed);
    const int error = TBodyStore::WriteAt(*this, pending.data(), pending.size(), offset);
    if (error != 0) {
        writeError.store(error, std::memory_order_relaxed);
        pending.clear();
        return false;
    }
    writeOffset.store(offset + pending.size(), std::memory_order_relaxed);
    lastByte.fetch_add(pending.size(), std::memory_order_relaxed);
    pending.clear();
    return true;
}
