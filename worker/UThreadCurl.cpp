#include "worker/UThreadCurl.h"

#include <climits>

TThreadCurl::TThreadCurl(bool CreateSuspended) : TThread(CreateSuspended) {}

TThreadCurl::~TThreadCurl() {
    // Execute uses this object's members: the thread must be gone before they are.
    Stop();
    WaitFor(UINT_MAX);
}

void TThreadCurl::Stop() {
    stopRequested_.store(true);
    running.store(0);
    loop_.Wakeup();
}

void TThreadCurl::PostCommand(std::int32_t cmd) {
    // Release: the job texts of SetJob come with the command.
    command.store(cmd, std::memory_order_release);
    loop_.Wakeup();
}

void TThreadCurl::CancelDownload() {
    Cancel(*this);
}

void TThreadCurl::Post(TTransferRecord& record, std::int32_t cmd) {
    if (&record == this) return PostCommand(cmd);
    {
        std::lock_guard<std::mutex> g(postedLock_);
        record.command.store(cmd, std::memory_order_release);
        posted_.push_back(&record);
    }
    loop_.Wakeup();
}

void TThreadCurl::Cancel(TTransferRecord& record) {
    record.MarkCancelled();
    loop_.Wakeup();
}

void TThreadCurl::WakeAt(TTransferRecord& record, std::int64_t steadyMs) {
    record.wakeAtMs.store(steadyMs, std::memory_order_relaxed);
    // The loop may be waiting with a longer time-out: it looks again now.
    loop_.Wakeup();
}

void TThreadCurl::TakeCommands() {
    // Acquire: the job texts written by SetJob before the command was posted.
    if (!loop_.Running(*this)) loop_.Begin(*this, command.load(std::memory_order_acquire));
    std::vector<TTransferRecord*> taken;
    {
        std::lock_guard<std::mutex> g(postedLock_);
        taken.swap(posted_);
    }
    for (TTransferRecord* record : taken) {
        if (!loop_.Running(*record)) loop_.Begin(*record, record->command.load(std::memory_order_acquire));
    }
}

void TThreadCurl::Execute() {
    running.store(1);
    if (stopRequested_.load()) running.store(0);
    while (running.load() != 0 && !stopRequested_.load()) {
        TakeCommands();
        loop_.Pass(static_cast<int>(kCommandLookMs));
    }
    loop_.AbortAll();
}
