#include <vector>

#include "downloads/DownloadList.h"
#include "downloads/SegmentRun.h"
#include "downloads/SequencerState.h"
#include "downloads/SpeedShare.h"
#include "worker/TransferRecord.h"

// The speed limits: the list's global one shared among the downloads in
// progress, each within its own. The worker applies a record's limit to
// its running request within one of its passes.

bool TDownloadList::SetSpeedLimit(std::uint64_t id, std::uint64_t bytesPerSecond) {
    TDownload* download = Find(id);
    if (!download) return false;
    download->speedLimit = bytesPerSecond;
    BalanceSpeeds();
    return true;
}

void TDownloadList::BalanceSpeeds() {
    std::vector<TDownload*> running;
    std::vector<std::uint64_t> own;
    for (const auto& download : active_) {
        // A download between requests holds no bandwidth: only those with
        // a record that may be receiving share the limit.
        if (!download->Running() || !download->RecordIfMade() || download->seqState == SEQ_RETRY_WAIT)
            continue;
        running.push_back(download.get());
        own.push_back(download->speedLimit);
    }
    const std::vector<std::uint64_t> shares = ShareSpeedLimit(maxSpeed, own);
    for (std::size_t i = 0; i < running.size(); ++i) running[i]->ApplySpeedShare(shares[i]);
}

void TDownload::ApplySpeedShare(std::uint64_t bytesPerSecond) {
    if (segments_)
        segments_->ShareSpeedLimit(bytesPerSecond);
    else
        Record().maxRecvSpeed.store(bytesPerSecond, std::memory_order_relaxed);
}
