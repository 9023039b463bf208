#include <optional>
#include <string>

#include "downloads/Download.h"
#include "downloads/RangeJournal.h"
#include "downloads/SegmentRun.h"
#include "downloads/SequencerState.h"
#include "storage/PartialFile.h"
#include "worker/TransferRecord.h"

// Automatic retries: a try that failed for a reason that may pass waits
// and then runs again, from its header request on; its partial file stays
// meanwhile, so the data goes on from the bytes on disk (when the server
// still shows the same length and version). Within each try the rule of
// requests without progress holds as it does without retries.

std::chrono::milliseconds TDownload::RetryLeft() const {
    if (seqState != SEQ_RETRY_WAIT) return std::chrono::milliseconds(0);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retryAt - Now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

void TDownload::KeepOnlyBodyBytes(TTransferRecord& w) {
    // An error answer to a data request had its page written where the
    // body goes, from where that request began: only the bytes before it
    // are the body's, and the record may count no more for the next try.
    // (A body fetched in segments keeps a map of its ranges instead, which
    // only each segment's own checked answers add to.)
    if (!journal_ || dataWatch.posted == STEP_NONE || w.httpCode.load() <= 206 || !journal_->Synced().Empty())
        return;
    journal_->Synced(0, dataWatch.startByte, w.contentLength.load(), w.Validator());
}

bool TDownload::WaitForRetry(TTransferRecord& w) {
    if (cancelled || !w.failed.load() || tryNumber >= Tries()) return false;
    const TFailureFacts facts = FailureFacts();
    if (!MayPassOnRetry(facts)) return false;
    const std::int64_t after = w.retryAfter.load();
    const std::chrono::milliseconds wait =
        RetryWait(tryNumber + 1, after >= 0 ? std::optional<std::int64_t>(after) : std::nullopt,
                  retrySettings->firstWait);
    KeepOnlyBodyBytes(w);
    ++tryNumber;
    retryAt = Now() + wait;
    seqState = SEQ_RETRY_WAIT;
    Log("try " + std::to_string(tryNumber - 1) + " failed (" + FailureWords(facts) + "), " +
        RetryingText(wait, tryNumber, Tries()));
    return true;
}

void TDownload::RetryWaitStep(TTransferRecord& w) {
    if (Now() < retryAt) return;
    // A fresh start of the record: the failed try's counters, facts and
    // output go; the partial file is closed, never removed, and opened
    // again by the next data request, which resumes from its record.
    w.SetJob(job.url, job.referer, job.cookie);
    partialFile.reset();
    segments_.reset();
    segmentsDecided_ = false;
    bodyHeadersDrained = BODY_HEADERS_NONE;
    dataWatch = DataWatch{};
    failure = TFailureFacts{};
    seqState = SEQ_STEP2;
}
