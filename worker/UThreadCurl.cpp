#include "worker/UThreadCurl.h"

#include <chrono>
#include <climits>
#include <cstdlib>

#include "worker/HeaderPatterns.h"

void* ResizeHeapBlock(void* block, std::size_t size) {
    return std::realloc(block, size);
}

TThreadCurl::TThreadCurl(bool CreateSuspended)
    : TThread(CreateSuspended), patterns_(std::make_unique<THeaderPatterns>()) {}

TThreadCurl::~TThreadCurl() {
    // Execute uses this object's members: the thread must be gone before they are.
    Stop();
    WaitFor(UINT_MAX);
}

void TThreadCurl::SetJob(const std::string& u, const std::string& r, const std::string& c) {
    // The GUI releases the buffer after each download; one left over would leak.
    std::free(buffer.exchange(nullptr));
    auto* block = static_cast<unsigned char*>(std::malloc(1));
    buffer.store(block);
    writeOffset.store(0);
    bufferSize.store(block ? 1 : 0);
    contentLength.store(0);
    lastByte.store(0);
    rangeEnd.store(0);
    url = u;
    referer = r;
    cookie = c;
    failed.store(0);
    httpCode.store(0);
    cancelRequested_.store(false);
    SetDispositionName(std::string());
    step.store(0);
    // Release: a command posted after this store sees the texts above.
    command.store(STEP_NONE, std::memory_order_release);
}

namespace {

bool IsRequestCommand(std::int32_t cmd) {
    return cmd == STEP_DOWNLOAD_HEADER || cmd == STEP_DOWNLOAD_DATA_FIRST || cmd == STEP_DOWNLOAD_DATA;
}

}  // namespace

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

void TThreadCurl::ReleaseBuffer() {
    std::free(buffer.exchange(nullptr));
    bufferSize.store(0);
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
            }
            RunTransfer(posted == STEP_DOWNLOAD_HEADER ? 1 : 0);
            // Release: the GUI that reads STEP_NONE sees the whole request.
            command.store(STEP_NONE, std::memory_order_release);
            requestEnded_.Signal();
        }
        WaitForCommand();
    }
}
