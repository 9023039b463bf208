#include "worker/UThreadCurl.h"

#include <chrono>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "worker/BackgroundSync.h"
#include "worker/HeaderPatterns.h"

TThreadCurl::TThreadCurl(bool CreateSuspended)
    : TThread(CreateSuspended), patterns_(std::make_unique<THeaderPatterns>()) {}

TThreadCurl::~TThreadCurl() {
    // Execute uses this object's members: the thread must be gone before they are.
    Stop();
    WaitFor(UINT_MAX);
}

void TThreadCurl::SetJob(const std::string& u, const std::string& r, const std::string& c) {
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
    bodyHeadersIn.store(0);
    refused.store(REFUSED_NONE);
    cancelRequested_.store(false);
    SetDispositionName(std::string());
    {
        std::lock_guard<std::mutex> g(nameLock_);
        validator_.clear();
    }
    outputFd_ = -1;
    onSynced_ = nullptr;
    sync_ = TSyncState{};
    SetLastUrl(std::string());
    step.store(0);
    // Release: a command posted after this store sees the texts above.
    command.store(STEP_NONE, std::memory_order_release);
}

namespace {

bool IsRequestCommand(std::int32_t cmd) {
    return cmd == STEP_DOWNLOAD_HEADER || cmd == STEP_DOWNLOAD_DATA_FIRST || cmd == STEP_DOWNLOAD_DATA;
}

}  // namespace
void TThreadCurl::SetOutput(int fd, TSyncedFn onSynced) {
    outputFd_ = fd;
    onSynced_ = std::move(onSynced);
    sync_ = TSyncState{lastByte.load(), std::chrono::steady_clock::now()};
}

std::string TThreadCurl::Validator() const {
    std::lock_guard<std::mutex> g(nameLock_);
    return validator_;
}

void TThreadCurl::SetValidator(const std::string& version) {
    std::lock_guard<std::mutex> g(nameLock_);
    validator_ = version;
}

void TThreadCurl::SyncIfDue(bool force) {
    if (outputFd_ < 0 || !onSynced_ || writeError.load(std::memory_order_relaxed) != 0) return;
    const std::uint64_t offset = writeOffset.load(std::memory_order_relaxed) + pending_.size();
    if (offset == sync_.syncedTo) return;
    const auto now = std::chrono::steady_clock::now();
    // A body stored again from an earlier byte has unsynced bytes below syncedTo.
    const bool due = offset < sync_.syncedTo || offset - sync_.syncedTo >= settings.syncEveryBytes ||
                     now - sync_.at >= settings.syncEvery;
    if (!force && !due) return;
    if (!FlushPending()) return;
    if (force || !backgroundSync_) {
        SyncTo(offset);
    } else if (!backgroundSync_->Request(offset)) {
        return;  // the one still running is followed by another soon
    }
    sync_ = TSyncState{offset, now};
}

void TThreadCurl::SyncTo(std::uint64_t offset) {
    // The bytes below `offset` were written before this call: the sync covers them.
    if (::fdatasync(outputFd_) != 0) {
        writeError.store(errno, std::memory_order_relaxed);
        return;
    }
    onSynced_(offset, contentLength.load(std::memory_order_relaxed), Validator());
}

void TThreadCurl::Stop() {
    {
        std::lock_guard<std::mutex> g(commandLock_);
        stopRequested_.store(true);
        running.store(0);
    }
    commandPosted_.notify_all();
}

void TThreadCurl::PostCommand(std::int32_t cmd) {
    {
        std::lock_guard<std::mutex> g(commandLock_);
        // Release: the job texts of SetJob come with the command.
        command.store(cmd, std::memory_order_release);
    }
    commandPosted_.notify_all();
}

void TThreadCurl::WaitForCommand() {
    std::unique_lock<std::mutex> g(commandLock_);
    commandPosted_.wait_for(g, std::chrono::milliseconds(kCommandLookMs), [this] {
        return IsRequestCommand(command.load(std::memory_order_acquire)) || stopRequested_.load() ||
               running.load() == 0;
    });
}

void TThreadCurl::CancelDownload() {
    cancelRequested_.store(true);
}

bool TThreadCurl::AbortRequested() const {
    return stopRequested_.load() || cancelRequested_.load() || (request_.runningAtStart && running.load(std::memory_order_relaxed) == 0);
}

std::string TThreadCurl::DispositionName() const {
    std::lock_guard<std::mutex> g(nameLock_);
    return dispositionName_;
}

void TThreadCurl::SetDispositionName(const std::string& name) {
    std::lock_guard<std::mutex> g(nameLock_);
    dispositionName_ = name;
}

std::string TThreadCurl::LastUrl() const {
    std::lock_guard<std::mutex> g(nameLock_);
    return lastUrl_;
}

void TThreadCurl::SetLastUrl(const std::string& u) {
    std::lock_guard<std::mutex> g(nameLock_);
    lastUrl_ = u;
}

bool TThreadCurl::PassingRedirect() const {
    const std::int32_t code = request_.responseCode;
    return followRedirects.load(std::memory_order_relaxed) != 0 && code >= 300 && code <= 399;
}

void TThreadCurl::Execute() {
    running.store(1);
    if (stopRequested_.load()) running.store(0);
    while (running.load() != 0 && !stopRequested_.load()) {
        // Acquire: the job texts written by SetJob before the command was posted.
        const std::int32_t posted = command.load(std::memory_order_acquire);
        if (IsRequestCommand(posted)) {
            if (settings.onCommandTaken) settings.onCommandTaken(posted);
            step.store(posted);
            if (posted == STEP_DOWNLOAD_DATA_FIRST) {
                lastByte.store(0);
                writeOffset.store(0);
                sync_ = TSyncState{0, std::chrono::steady_clock::now()};
            }
            RunTransfer(posted == STEP_DOWNLOAD_HEADER ? 1 : 0);
            // Release: the GUI that reads STEP_NONE sees the whole request.
            command.store(STEP_NONE, std::memory_order_release);
            requestEnded_.Signal();
        }
        WaitForCommand();
    }
}
