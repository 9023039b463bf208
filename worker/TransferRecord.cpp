#include "worker/TransferRecord.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "checksum/BodyDigest.h"
#include "worker/BackgroundSync.h"

namespace {

// Received bytes wait at most about this long to be written and counted
// (the loop passes every few milliseconds while bytes flow).
constexpr std::chrono::milliseconds kPendingAge{100};

}  // namespace

TTransferRecord::TTransferRecord() = default;

TTransferRecord::~TTransferRecord() = default;

void TTransferRecord::SetJob(const std::string& u, const std::string& r, const std::string& c) {
    writeOffset.store(0);
    contentLength.store(0);
    lastByte.store(0);
    rangeEnd.store(0);
    url = u;
    referer = r;
    cookie = c;
    failed.store(0);
    writeError.store(0);
    httpCode.store(0);
    bodyHeadersIn.store(BODY_HEADERS_NONE);
    refused.store(REFUSED_NONE);
    segmentEnd.store(0);
    segmentStop.store(false);
    contentEncoded.store(0);
    retryAfterSeconds.store(0);
    retryAfter.store(-1);
    wakeAtMs.store(0);
    cancelRequested_.store(false);
    SetDispositionName(std::string());
    {
        std::lock_guard<std::mutex> g(nameLock_);
        validator_.clear();
    }
    outputFd_ = -1;
    onSynced_ = nullptr;
    digest_.reset();
    sync = TSyncState{};
    SetLastUrl(std::string());
    step.store(0);
    // Release: a command posted after this store sees the texts above.
    command.store(STEP_NONE, std::memory_order_release);
}

void TTransferRecord::SetOutput(int fd, TSyncedFn onSynced) {
    outputFd_ = fd;
    onSynced_ = std::move(onSynced);
    sync = TSyncState{lastByte.load(), std::chrono::steady_clock::now()};
}

std::string TTransferRecord::Validator() const {
    std::lock_guard<std::mutex> g(nameLock_);
    return validator_;
}

void TTransferRecord::SetValidator(const std::string& version) {
    std::lock_guard<std::mutex> g(nameLock_);
    validator_ = version;
}

std::string TTransferRecord::DispositionName() const {
    std::lock_guard<std::mutex> g(nameLock_);
    return dispositionName_;
}

void TTransferRecord::SetDispositionName(const std::string& name) {
    std::lock_guard<std::mutex> g(nameLock_);
    dispositionName_ = name;
}

std::string TTransferRecord::LastUrl() const {
    std::lock_guard<std::mutex> g(nameLock_);
    return lastUrl_;
}

void TTransferRecord::SetLastUrl(const std::string& u) {
    std::lock_guard<std::mutex> g(nameLock_);
    lastUrl_ = u;
}

bool TTransferRecord::AbortRequested() const {
    return request.stopAsked || cancelRequested_.load();
}

std::size_t TTransferRecord::SegmentRoom(std::size_t n) const {
    if (segmentStop.load(std::memory_order_relaxed)) return 0;
    const std::uint64_t bound = segmentEnd.load(std::memory_order_relaxed);
    if (bound == 0) return n;
    const std::uint64_t at = writeOffset.load(std::memory_order_relaxed) + pending.size();
    if (at >= bound) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, bound - at));
}

bool TTransferRecord::SegmentDone() {
    if (request.headerOnly) return false;
    if (segmentEnd.load(std::memory_order_relaxed) == 0 && !segmentStop.load(std::memory_order_relaxed)) return false;
    if (SegmentRoom(1) != 0) return false;
    request.segmentReached = true;
    return true;
}

bool TTransferRecord::PassingRedirect() const {
    const std::int32_t code = request.responseCode;
    return followRedirects.load(std::memory_order_relaxed) != 0 && code >= 300 && code <= 399;
}

void TTransferRecord::SyncIfDue(bool force) {
    if (outputFd_ < 0 || !onSynced_ || writeError.load(std::memory_order_relaxed) != 0) return;
    const std::uint64_t offset = writeOffset.load(std::memory_order_relaxed) + pending.size();
    if (offset == sync.syncedTo) return;
    const auto now = std::chrono::steady_clock::now();
    // A body stored again from an earlier byte has unsynced bytes below syncedTo.
    const bool due = offset < sync.syncedTo || offset - sync.syncedTo >= settings.syncEveryBytes ||
                     now - sync.at >= settings.syncEvery;
    if (!force && !due) return;
    if (!FlushPending()) return;
    TBackgroundSync* beside = backgroundSync();
    if (force || !beside) {
        SyncTo(offset);
    } else if (!beside->Request(offset)) {
        return;  // the one still running is followed by another soon
    }
    sync = TSyncState{offset, now};
}

void TTransferRecord::SyncTo(std::uint64_t offset) {
    // The bytes below `offset` were written before this call: the sync covers them.
    if (::fdatasync(outputFd_) != 0) {
        writeError.store(errno, std::memory_order_relaxed);
        return;
    }
    onSynced_(offset, contentLength.load(std::memory_order_relaxed), Validator());
}

void TTransferRecord::BeginBackgroundSync(TSyncThread& helper) {
    if (outputFd_ < 0 || !onSynced_ || backgroundSync_) return;
    // No thread: the lane only queues this file's syncs on the helper.
    backgroundSync_ = std::make_unique<TBackgroundSync>([this](std::uint64_t offset) { SyncTo(offset); }, &helper);
}

void TTransferRecord::EndBackgroundSync() {
    // The last sync of the request ends with it (the lane's destructor
    // waits): nothing touches the file in the background once the
    // request's end is published.
    backgroundSync_.reset();
}

void TTransferRecord::KeepUp() {
    if (!pending.empty() && std::chrono::steady_clock::now() - request.pendingSince >= kPendingAge) FlushPending();
    if (!request.headerOnly) SyncIfDue(false);
}
