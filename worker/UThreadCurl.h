#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "worker/TransferLoop.h"
#include "worker/TransferPort.h"
#include "worker/TransferRecord.h"

// The worker thread: one libcurl multi loop that runs the requests of every
// posted transfer record at once. It is itself the record of the window's
// download (its first base, so the record sits at the object's address),
// driven through the calls below; more records are posted through
// TTransferPort.
class TThreadCurl : public TTransferRecord, public TThread, public TTransferPort {
public:
    explicit TThreadCurl(bool CreateSuspended);
    ~TThreadCurl() override;

    // Asks the loop to end; every running request is aborted within a
    // fraction of a second. Then WaitFor(ms) joins the thread. A stop before
    // the first Resume keeps the loop from ever running a pass.
    void Stop();

    // Aborts the running request of the window's download (and any later
    // one of it) within a fraction of a second; the loop goes on. The next
    // SetJob clears it.
    void CancelDownload();

    // Posts a request command for the window's download (GUI thread, only
    // while `command` reads STEP_NONE) and wakes the loop, which takes it at
    // once. A command stored straight into `command` is still taken, at the
    // loop's next look (kCommandLookMs).
    void PostCommand(std::int32_t cmd);

    // Longest wait of the loop between two looks at `command` and
    // `running`: a command or a stop written straight into the record
    // (without PostCommand or Stop) is still seen this soon.
    static constexpr unsigned kCommandLookMs = 100;

    // TTransferPort, for any record (this one included).
    void Post(TTransferRecord& record, std::int32_t cmd) override;
    void Cancel(TTransferRecord& record) override;
    void WakeAt(TTransferRecord& record, std::int64_t steadyMs) override;
    TEventFd& AnyRequestEnded() override { return loop_.AnyRequestEnded(); }

    std::atomic<std::int32_t> running{0};

protected:
    void Execute() override;

private:
    // Takes the commands posted since the last pass (worker thread).
    void TakeCommands();

    TTransferLoop loop_;
    // Set by Stop(); seq_cst so that Execute's own store of running=1 cannot
    // hide a stop that came first.
    std::atomic<bool> stopRequested_{false};
    // Records other than this one with a command posted, not yet taken.
    // The command is stored under this lock before the record is queued,
    // so the loop that takes the queue sees it with the record.
    std::mutex postedLock_;
    std::vector<TTransferRecord*> posted_;
};
