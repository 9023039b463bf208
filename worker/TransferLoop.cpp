#include "worker/TransferLoop.h"

#include <algorithm>
#include <chrono>

#include "worker/RecvSpeed.h"
#include "worker/TransferRecord.h"

namespace {

// Connections the loop keeps open for later requests: a few hosts at once.
constexpr long kKeptConnections = 16;
// How often the loop looks at transfers that their speed limit holds.
constexpr int kHeldLookMs = 5;

// True when the record's wake-up time has come (it is cleared then);
// else shortens `waitMs` so that the loop is awake for it.
bool WakeDue(TTransferRecord& record, std::int64_t nowMs, int* waitMs) {
    std::int64_t at = record.wakeAtMs.load(std::memory_order_relaxed);
    if (at == 0) return false;
    if (at > nowMs) {
        *waitMs = static_cast<int>(std::min<std::int64_t>(*waitMs, at - nowMs));
        return false;
    }
    // Only the time seen is cleared: one the GUI set meanwhile stays.
    return record.wakeAtMs.compare_exchange_strong(at, 0, std::memory_order_relaxed);
}

}  // namespace

TTransferLoop::TTransferLoop() : multi_(curl_multi_init()), share_(curl_share_init()) {
    if (multi_) curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, kKeptConnections);
    // TLS sessions are kept across easy handles, so a new connection to a
    // host seen before resumes instead of a full handshake. Only the worker
    // thread uses the share: it needs no lock callbacks.
    if (share_) curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

TTransferLoop::~TTransferLoop() {
    // The thread ends every request before it ends (AbortAll); this only
    // guards the handles' order if it did not.
    for (TTransferRecord* record : running_) {
        curl_multi_remove_handle(multi_.get(), record->easy.get());
        curl_easy_setopt(record->easy.get(), CURLOPT_SHARE, nullptr);
    }
}

bool TTransferLoop::Running(const TTransferRecord& record) const {
    return std::find(running_.begin(), running_.end(), &record) != running_.end();
}

void TTransferLoop::Wakeup() {
    // curl_multi_wakeup is the one multi call libcurl allows from any thread.
    if (multi_) curl_multi_wakeup(multi_.get());
}

void TTransferLoop::Detach(TTransferRecord& record, CURLcode rc) {
    curl_multi_remove_handle(multi_.get(), record.easy.get());
    // The share outlives no easy handle that still names it.
    curl_easy_setopt(record.easy.get(), CURLOPT_SHARE, nullptr);
    running_.erase(std::find(running_.begin(), running_.end(), &record));
    HopPerformed(record, rc);
}

void TTransferLoop::Pass(int waitMs) {
    if (!multi_) return;
    int active = 0;
    if (curl_multi_perform(multi_.get(), &active) != CURLM_OK) {
        // The multi handle itself failed: no request of it can go on.
        while (!running_.empty()) Detach(*running_.front(), CURLE_OUT_OF_MEMORY);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* owner = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
        // Read before Detach: removing the handle frees the message.
        const CURLcode rc = msg->data.result;
        if (owner) Detach(*reinterpret_cast<TTransferRecord*>(owner), rc);
    }
    // Also heard when libcurl calls no callback (a peer that sends nothing).
    bool held = false;
    const std::int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    bool wake = false;
    for (std::size_t i = 0; i < running_.size();) {
        TTransferRecord& record = *running_[i];
        if (record.AbortRequested() || record.SegmentDone()) {
            Detach(record, CURLE_ABORTED_BY_CALLBACK);
        } else {
            record.KeepUp();
            held = FollowRecvSpeed(record) || held;
            wake = WakeDue(record, nowMs, &waitMs) || wake;
            ++i;
        }
    }
    if (wake) anyRequestEnded_.Signal();
    // A transfer held by its speed limit goes on within a few milliseconds
    // of its budget allowing it; nothing else would wake the loop for it.
    curl_multi_poll(multi_.get(), nullptr, 0, held ? std::min(waitMs, kHeldLookMs) : waitMs, nullptr);
}

void TTransferLoop::AbortAll() {
    for (TTransferRecord* record : running_) record->request.stopAsked = true;
    while (!running_.empty()) Detach(*running_.front(), CURLE_ABORTED_BY_CALLBACK);
}
