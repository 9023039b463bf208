#include <chrono>
#include <string>

#include "downloads/Download.h"
#include "downloads/RequestProgress.h"
#include "downloads/SegmentRun.h"
#include "handoff/JobTextCheck.h"
#include "handoff/ProcessState.h"
#include "storage/PartialFile.h"
#include "worker/Redirects.h"
#include "worker/UThreadCurl.h"

// The download sequencer: a small state machine started by the Download
// button and advanced by the passes of whoever runs the download. Within a
// pass it goes from state to state while the next can act now. It talks to
// the worker only through its transfer record.

namespace {

// A posted request has ended once the worker has put `command` back to
// STEP_NONE: it does so only after storing CURL_TERMINATED.
bool RequestEnded(const TTransferRecord& w) {
    return w.command.load() == STEP_NONE && w.status.load(std::memory_order_acquire) == CURL_TERMINATED;
}

}  // namespace

void TDownload::Log(const std::string& line) {
    NoteLogLine(line);
    if (hooks.log) hooks.log(line);
}

std::chrono::steady_clock::time_point TDownload::Now() const {
    return hooks.now ? hooks.now() : std::chrono::steady_clock::now();
}

bool TDownload::Advance(TThreadCurl& worker, bool* finished) {
    worker_ = &worker;
    // Idle: nothing to step, and no record to make for it.
    if (seqState == SEQ_IDLE) {
        cancelPending = false;
        return true;
    }
    TTransferRecord& w = Record();
    // Every state moves on or waits, and a download has only so many: the
    // bound only guards against a state that would never settle.
    constexpr int kMaxStepsPerPass = 16;
    for (int n = 0; n < kMaxStepsPerPass; ++n) {
        const std::int32_t before = seqState;
        if (!StateStep(w)) return false;
        if (before == SEQ_STEP3 && seqState == SEQ_IDLE) *finished = true;
        // An unchanged state waits for the worker (or for nothing: idle).
        if (seqState == before || seqState == SEQ_IDLE) break;
    }
    return true;
}

bool TDownload::StateStep(TTransferRecord& w) {
    if ((cancelPending || pausePending) && !CancelStep(w)) return true;
    switch (seqState) {
        case SEQ_STEP1: {
            begun = true;
            Log("download step 1");
            const bool follow = hooks.begin ? hooks.begin() : false;
            if (!StartsWithHttpUrl() || !StartsWithSafeHeaders()) break;
            w.SetJob(job.url, job.referer, job.cookie);
            segments_.reset();
            segmentsDecided_ = false;
            bodyHeadersDrained = BODY_HEADERS_NONE;  // read from the previous download
            // The box as it stood at the start holds for the whole download.
            w.followRedirects.store(follow ? 1 : 0);
            dataWatch = DataWatch{};
            seqState = SEQ_STEP2;
            break;
        }
        case SEQ_STEP2:
            Log("download step 2");
            Log("STEP_DOWNLOAD_HEADER");
            worker_->Post(w, STEP_DOWNLOAD_HEADER);
            worker_->Resume();
            seqState = SEQ_WAIT_HEADER;
            break;
        case SEQ_WAIT_HEADER:
            WaitHeaderStep(w);
            break;
        case SEQ_WAIT_DATA:
            DataCheck(w);
            break;
        case SEQ_WATCH_DATA:
            return WatchDataStep(w);
        case SEQ_STEP3:
            FinishStep(w);
            break;
        case SEQ_RETRY_WAIT:
            RetryWaitStep(w);
            break;
        default:
            break;
    }
    return true;
}

void TDownload::WaitHeaderStep(TTransferRecord& w) {
    // `command` goes back to STEP_NONE only when the posted header request
    // has ended, so neither a value from the previous job nor the header
    // lines that already passed through the write callback count here.
    if (w.command.load() != STEP_NONE || w.step.load() != STEP_DOWNLOAD_HEADER) return;
    if (w.status.load(std::memory_order_acquire) != CURL_TERMINATED) return;
    Log("HTTP code: " + std::to_string(w.httpCode.load()));
    // A header request that libcurl could not complete (no host, refused,
    // TLS refused, time-out) fails like a failed status.
    if (w.lastResult.load() != 0) w.failed.store(1);
    if (w.failed.load()) {
        seqState = SEQ_STEP3;
    } else {
        PostFirstData(w);
        dataWatch.postedAt = Now();
    }
    // The data check of this same pass: status still reads the header
    // request's CURL_TERMINATED, or, when the woken worker has already begun
    // the data request, that request's own; in both the data is watched
    // from now on.
    seqState = SEQ_WATCH_DATA;
}

void TDownload::DataCheck(TTransferRecord& w) {
    std::int32_t s = w.status.load(std::memory_order_acquire);
    if (s == CURL_RECEIVING || s == CURL_TERMINATED) seqState = SEQ_WATCH_DATA;
}

bool TDownload::WatchDataStep(TTransferRecord& w) {
    if (job.name.empty()) {
        // The name waits for the data request's headers: the GET may offer
        // a Content-Disposition that the HEAD did not, and the naming lines
        // belong after those headers in the log. A request that ended
        // without them leaves the name to the next request of the download,
        // or to the finish.
        if (dataWatch.posted != STEP_NONE && bodyHeadersDrained == BODY_HEADERS_NONE) {
            WantSegmentsLook(w);
            return true;
        }
        if (dataWatch.posted == STEP_NONE || bodyHeadersDrained == BODY_HEADERS_IN) DeriveName();
    }
    if (dataWatch.bodyWhole) {
        seqState = SEQ_STEP3;
        return true;
    }
    if (segments_) return SegmentStep(w);
    const bool ended = RequestEnded(w);
    // Until the worker has begun the posted request, status still reads
    // CURL_TERMINATED from the one before and the counts are not its own.
    const bool taken = ended || w.status.load(std::memory_order_acquire) != CURL_TERMINATED;
    const std::uint64_t length = w.contentLength.load();
    const std::uint64_t got = w.lastByte.load();

    // Only body bytes of a data request count; without a Content-Length
    // there is nothing to exceed.
    if (dataWatch.posted != STEP_NONE && taken && length != 0 && got > length) {
        exitCode = -1;
        seqState = SEQ_STEP3;
        if (!ended) {
            // Do not keep receiving an endless body: abort the request. The
            // finish waits until the worker has left it.
            worker_->Cancel(w);
            dataWatch.stopping = true;
        }
        return false;
    }
    if (!ended) {
        ConsiderSegments(w);
        return true;
    }
    if (!resumeRanges_.Empty()) {
        // A resumed first range may end before any pass saw it run.
        ConsiderSegments(w);
        if (segments_) return true;
        DropResumedRanges(w);
    }

    // A body that could not be written ends the download; no resume helps.
    if (w.writeError.load() != 0) w.failed.store(1);
    if (w.failed.load()) {
        seqState = SEQ_STEP3;
    } else if (length == 0) {
        // No Content-Length: the body is whatever a clean end delivered.
        if (w.lastResult.load() == 0)
            w.contentLength.store(got);
        else
            w.failed.store(1);
        seqState = SEQ_STEP3;
    } else if (got == length) {
        seqState = SEQ_STEP3;
    } else {
        const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(Now() - dataWatch.postedAt);
        const TProgressRule rule{static_cast<std::uint64_t>(w.settings.lowSpeedBytesPerSecond),
                                 std::chrono::seconds(w.settings.lowSpeedTimeSeconds)};
        const bool progress = MadeProgress(dataWatch.startByte, got, lasted, rule);
        if (!progress && got > dataWatch.startByte) {
            Log("slow request: " + std::to_string(got - dataWatch.startByte) + " bytes in " +
                std::to_string(lasted.count() / 1000) + " s, counted as no progress");
        }
        dataWatch.idleRequests = progress ? 0 : dataWatch.idleRequests + 1;
        if (dataWatch.idleRequests >= kMaxIdleRequests) {
            Log("ERROR: no progress, giving up");
            failure.noProgress = true;
            w.failed.store(1);
            seqState = SEQ_STEP3;
            return true;
        }
        Log("--- unfinished download, restart curl ---");
        Log("STEP_DOWNLOAD_DATA");
        dataWatch.posted = STEP_DOWNLOAD_DATA;
        dataWatch.startByte = got;
        dataWatch.postedAt = Now();
        worker_->Post(w, STEP_DOWNLOAD_DATA);
    }
    return true;
}

bool TDownload::StartsWithHttpUrl() {
    // Other schemes would copy a local file (file:) or speak to any port
    // (dict:, gopher:): the job is a web download or nothing.
    if (IsHttpUrl(job.url)) return true;
    RefuseAtFirstStep("ERROR: only http and https URLs can be downloaded: " + job.url);
    return false;
}

bool TDownload::StartsWithSafeHeaders() {
    // A CR or LF would end the header line and start another on the wire.
    const bool refererSafe = IsSafeHeaderValue(job.referer);
    if (refererSafe && IsSafeHeaderValue(job.cookie)) return true;
    RefuseAtFirstStep(std::string("ERROR: ") + (refererSafe ? "Cookie" : "Ref") +
                      " holds a CR, LF or NUL character, download not started");
    return false;
}

void TDownload::RefuseAtFirstStep(const std::string& line) {
    Log(line);
    seqState = SEQ_IDLE;
    NoteOutcome(line);
    if (hooks.refused) hooks.refused(line);
}

void TDownload::FinishStep(TTransferRecord& w) {
    // A request aborted to cut an over-long body may still be ending; the
    // output file is the worker's until then.
    if (finishWork_) {
        // The body's sync and publish run aside; their end signals a pass.
        if (!FinishAsideEnded()) return;
    } else {
        if (dataWatch.stopping && !RequestEnded(w)) return;
        dataWatch.stopping = false;
        if (WaitForRetry(w)) return;
        // No data request brought its headers: the name is made from what
        // the download has. A cancelled download is never named.
        if (job.name.empty() && !cancelled) DeriveName();
        Log("download step 3");
        if (StartFinishAside()) return;
    }
    seqState = SEQ_IDLE;
    if (hooks.finish) hooks.finish();
    // The job is out of the journal for good: its published body's record
    // has served. While the journal still holds the job, the record stays,
    // and the next start finishes the job from the disk.
    if (publishedPartial && hooks.recordAfterJournal) {
        hooks.recordAfterJournal(std::move(publishedPartial));
    } else if (publishedPartial && (!hooks.journalUpToDate || hooks.journalUpToDate())) {
        publishedPartial->RemoveRecord();
    }
    publishedPartial.reset();
    NoteOutcome(std::string());
    if (hooks.ended) hooks.ended(cancelled);
}

void TDownload::Cancel(TThreadCurl& worker) {
    cancelPending = true;
    // The request ends within a fraction of a second; its end wakes a pass.
    worker.Cancel(Record());
    if (segments_) segments_->StopAll(worker);
}

void TDownload::Pause(TThreadCurl& worker) {
    if (!Running() || cancelPending) return;
    pausePending = true;
    worker.Cancel(Record());
    if (segments_) segments_->StopAll(worker);
}

bool TDownload::Running() const {
    return seqState != SEQ_IDLE && seqState != SEQ_STEP1 && seqState != SEQ_STEP3;
}

bool TDownload::CancelStep(TTransferRecord& w) {
    // Not started yet, or finishing already: nothing left to cancel.
    if (seqState == SEQ_IDLE || seqState == SEQ_STEP1 || seqState == SEQ_STEP3) {
        cancelPending = false;
        pausePending = false;
        return true;
    }
    const std::int32_t status = w.status.load(std::memory_order_acquire);
    // A posted or running request must have ended before its file is removed.
    if (w.command.load() != STEP_NONE || status == CURL_STARTED || status == CURL_RECEIVING) return false;
    if (segments_ && !segments_->AllEnded()) return false;
    segments_.reset();
    if (pausePending && !cancelPending) {
        pausePending = false;
        Log("Download paused");
        // Closed, never removed: the bytes synced so far are in its record.
        partialFile.reset();
        seqState = SEQ_IDLE;
        paused = true;
        if (hooks.paused) hooks.paused();
        return true;
    }
    cancelPending = false;
    pausePending = false;
    cancelled = true;
    Log("Download cancelled");
    // It ends as a failed download does: "Download terminated", nothing
    // published, its partial file removed, the queue going on.
    w.failed.store(1);
    seqState = SEQ_STEP3;
    return true;
}
