#include <QCoreApplication>
#include <chrono>
#include <string>

#include "base/DurableFile.h"
#include "handoff/JobTextCheck.h"
#include "handoff/ProcessState.h"
#include "handoff/SlotWatcher.h"
#include "storage/PartialFile.h"
#include "downloads/Download.h"
#include "ui/Application.h"
#include "ui/TextCodec.h"
#include "downloads/DownloadJob.h"
#include "downloads/RequestProgress.h"
#include "window/StatusLine.h"
#include "window/UMain.h"
#include "downloads/SequencerState.h"
#include "worker/LogQueue.h"
#include "worker/Redirects.h"
#include "worker/UThreadCurl.h"

// The download sequencer: a small state machine started by btDownloadClick
// and advanced by passes. A pass is the tick's work (the queue's turn, the
// log drain, the sequencer, the status line); it runs on every tick of
// Timer1 and as soon as the worker says that a request has ended. Within a
// pass the sequencer goes from state to state while the next can act now.
// It talks to the worker only through the worker record.

namespace {

void ProcessPendingEvents() {
    if (Application)
        Application->ProcessMessages();
    else
        QCoreApplication::processEvents();
}

// A posted request has ended once the worker has put `command` back to
// STEP_NONE: it does so only after storing CURL_TERMINATED.
bool RequestEnded(const TThreadCurl& w) {
    return w.command.load() == STEP_NONE && w.status.load(std::memory_order_acquire) == CURL_TERMINATED;
}

}  // namespace

void TForm1::btDownloadClick() {
    // Once a download has fixed its job, Download queues what the fields
    // hold now as the next job; before that a click only starts it again.
    if (seqState != SEQ_IDLE && seqState != SEQ_STEP1) {
        QueueTypedJob();
        return;
    }
    readyForNext = 0;
    seqState = SEQ_STEP1;
}

void TForm1::Timer1Timer() {
    RunPasses();
}

void TForm1::WakeUp() {
    // A wake-up that comes while a pass runs (its log drain lets events run)
    // is answered by one more pass after it, never by a pass inside it.
    if (passDepth_ > 0) {
        passAgain_ = true;
        return;
    }
    RunPasses();
}

void TForm1::RunPasses() {
    ++passDepth_;
    do {
        passAgain_ = false;
        OnePass();
    } while (passAgain_ && !closed_);
    --passDepth_;
}

void TForm1::OnePass() {
    if (closed_) return;
    // A worker replaced since the last pass is watched from now on.
    if (wakeUpsEnabled_ && threadCurl && workerWake_.Watched() != &threadCurl->RequestEnded())
        workerWake_.Watch(&threadCurl->RequestEnded());
    PollQueue();
    // What the intake left in the slot; a later post changes it, and the
    // watcher signals that.
    if (slotWatcher_ && slotView) slotWatcher_->Observe(jobSlot.LoadState());
    // Read before the drain: the header lines that came before it are then
    // in the log view when the naming logs its lines.
    download_.bodyHeadersDrained = threadCurl && threadCurl->bodyHeadersIn.load(std::memory_order_acquire) != 0;
    DrainLog();
    // The drain lets window events run; one of them may have closed us.
    if (closed_) return;
    finishedInPass_ = false;
    const bool statusLine = SequencerStep();
    UpdateProgressColumn();
    if (!statusLine) return;
    WriteStatusLine();
    // A download just finished: the next waiting job is dispatched at once.
    if (finishedInPass_ && readyForNext && jobQueue && !jobQueue->empty()) passAgain_ = true;
}

void TForm1::Log(const QString& line) {
    Memo1.AppendLine(line);
}

void TForm1::DrainLog() {
    std::string line;
    // The view repaints once, at the end, not after every line: painting
    // was most of a small download's time. A drain with no line paints
    // nothing at all (an idle tick stays cheap).
    bool suspended = false;
    // Each line leaves the queue before events run, so a tick that re-enters
    // from ProcessMessages carries on with the next line.
    while (!closed_ && logQueue && logQueue->TakeFirst(&line)) {
        if (!suspended) Memo1.BeginUpdate();
        suspended = true;
        Memo1.AppendLine(From8Bit(line));
        ProcessPendingEvents();
    }
    if (suspended) Memo1.EndUpdate();
}

bool TForm1::SequencerStep() {
    // Every state moves on or waits, and a download has only so many: the
    // bound only guards against a state that would never settle.
    constexpr int kMaxStepsPerPass = 16;
    for (int n = 0; n < kMaxStepsPerPass; ++n) {
        const std::int32_t before = seqState;
        if (!SequencerStateStep()) return false;
        if (before == SEQ_STEP3 && seqState == SEQ_IDLE) finishedInPass_ = true;
        // An unchanged state waits for the worker (or for nothing: idle).
        if (seqState == before || seqState == SEQ_IDLE) break;
    }
    return true;
}

bool TForm1::SequencerStateStep() {
    TThreadCurl* w = threadCurl;
    if (!w) return true;
    if (download_.cancelPending && !CancelStep()) return true;
    switch (seqState) {
        case SEQ_STEP1:
            Log(QStringLiteral("download step 1"));
            FixCurrentJob();
            NoteDownloadStarted();
            DownloadStartedControls();
            if (!StartsWithHttpUrl() || !StartsWithSafeHeaders()) break;
            w->SetJob(currentJob.url, currentJob.referer, currentJob.cookie);
            download_.bodyHeadersDrained = false;  // read from the previous download
            // The box as it stands now holds for the whole download.
            w->followRedirects.store(cbFollowRedirects.Checked() ? 1 : 0);
            dataWatch = DataWatch{};
            seqState = SEQ_STEP2;
            break;
        case SEQ_STEP2:
            Log(QStringLiteral("download step 2"));
            Log(QStringLiteral("STEP_DOWNLOAD_HEADER"));
            w->PostCommand(STEP_DOWNLOAD_HEADER);
            w->Resume();
            seqState = SEQ_WAIT_HEADER;
            break;
        case SEQ_WAIT_HEADER:
            WaitHeaderStep();
            break;
        case SEQ_WAIT_DATA:
            DataCheck();
            break;
        case SEQ_WATCH_DATA:
            return WatchDataStep();
        case SEQ_STEP3:
            FinishStep();
            break;
        default:
            break;
    }
    return true;
}

void TForm1::WaitHeaderStep() {
    TThreadCurl& w = *threadCurl;
    // `command` goes back to STEP_NONE only when the posted header request
    // has ended, so neither a value from the previous job nor the header
    // lines that already passed through the write callback count here.
    if (w.command.load() != STEP_NONE || w.step.load() != STEP_DOWNLOAD_HEADER) return;
    if (w.status.load(std::memory_order_acquire) != CURL_TERMINATED) return;
    Log(QStringLiteral("HTTP code: %1").arg(w.httpCode.load()));
    // A header request that libcurl could not complete (no host, refused,
    // TLS refused, time-out) fails like a failed status.
    if (w.lastResult.load() != 0) w.failed.store(1);
    if (w.failed.load()) {
        seqState = SEQ_STEP3;
    } else {
        PostFirstData();
        dataWatch.postedAt = std::chrono::steady_clock::now();
    }
    // The data check of this same pass: status still reads the header
    // request's CURL_TERMINATED, or, when the woken worker has already begun
    // the data request, that request's own; in both the data is watched
    // from now on.
    seqState = SEQ_WATCH_DATA;
}

void TForm1::DataCheck() {
    std::int32_t s = threadCurl->status.load(std::memory_order_acquire);
    if (s == CURL_RECEIVING || s == CURL_TERMINATED) seqState = SEQ_WATCH_DATA;
}

bool TForm1::WatchDataStep() {
    if (currentJob.name.empty()) {
        // The name waits for the data request's headers: the GET may offer
        // a Content-Disposition that the HEAD did not, and the naming lines
        // belong after those headers in the log. The request's end wakes a
        // pass, so the finish never comes unnamed.
        if (dataWatch.posted != STEP_NONE && !download_.bodyHeadersDrained) return true;
        DeriveOutputName();
    }
    if (dataWatch.bodyWhole) {
        seqState = SEQ_STEP3;
        return true;
    }
    TThreadCurl& w = *threadCurl;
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
            w.CancelDownload();
            dataWatch.stopping = true;
        }
        return false;
    }
    if (!ended) return true;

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
        const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  dataWatch.postedAt);
        const TProgressRule rule{static_cast<std::uint64_t>(w.settings.lowSpeedBytesPerSecond),
                                 std::chrono::seconds(w.settings.lowSpeedTimeSeconds)};
        const bool progress = MadeProgress(dataWatch.startByte, got, lasted, rule);
        if (!progress && got > dataWatch.startByte) {
            Log(QStringLiteral("slow request: %1 bytes in %2 s, counted as no progress")
                    .arg(got - dataWatch.startByte)
                    .arg(lasted.count() / 1000));
        }
        dataWatch.idleRequests = progress ? 0 : dataWatch.idleRequests + 1;
        if (dataWatch.idleRequests >= kMaxIdleRequests) {
            Log(QStringLiteral("ERROR: no progress, giving up"));
            download_.failure.noProgress = true;
            w.failed.store(1);
            seqState = SEQ_STEP3;
            return true;
        }
        Log(QStringLiteral("--- unfinished download, restart curl ---"));
        Log(QStringLiteral("STEP_DOWNLOAD_DATA"));
        dataWatch.posted = STEP_DOWNLOAD_DATA;
        dataWatch.startByte = got;
        dataWatch.postedAt = std::chrono::steady_clock::now();
        w.PostCommand(STEP_DOWNLOAD_DATA);
    }
    return true;
}

bool TForm1::StartsWithHttpUrl() {
    // Other schemes would copy a local file (file:) or speak to any port
    // (dict:, gopher:): the job is a web download or nothing.
    if (IsHttpUrl(currentJob.url)) return true;
    RefuseAtFirstStep(QStringLiteral("ERROR: only http and https URLs can be downloaded: ") +
                      From8Bit(currentJob.url));
    return false;
}

bool TForm1::StartsWithSafeHeaders() {
    // A CR or LF would end the header line and start another on the wire.
    const bool refererSafe = IsSafeHeaderValue(currentJob.referer);
    if (refererSafe && IsSafeHeaderValue(currentJob.cookie)) return true;
    RefuseAtFirstStep(QStringLiteral("ERROR: %1 holds a CR, LF or NUL character, download not started")
                          .arg(refererSafe ? QStringLiteral("Cookie") : QStringLiteral("Ref")));
    return false;
}

void TForm1::RefuseAtFirstStep(const QString& line) {
    Log(line);
    seqState = SEQ_IDLE;
    NoteDownloadEnded();
    DownloadEndedControls(false, line);
    readyForNext = 1;
    btDownload.SetEnabled(true);
}

void TForm1::FinishStep() {
    TThreadCurl* w = threadCurl;
    // A request aborted to cut an over-long body may still be ending; the
    // output file is the worker's until then.
    if (dataWatch.stopping && !RequestEnded(*w)) return;
    dataWatch.stopping = false;
    seqState = SEQ_IDLE;
    Log(QStringLiteral("download step 3"));
    {
        // The settings, the history and the journal are written side by
        // side here: one sync of their folder serves all three.
        FolderSyncBatch batch;
        FinishDownload();
        NoteDownloadEnded();
        ReportUnsynced(batch.Finish());
    }
    // The job is out of the journal for good: its published body's record
    // has served. While the journal still holds the job, the record stays,
    // and the next start finishes the job from the disk.
    if (download_.publishedPartial && JournalUpToDate()) download_.publishedPartial->RemoveRecord();
    download_.publishedPartial.reset();
    DownloadEndedControls(download_.cancelled);
    readyForNext = 1;
    btDownload.SetEnabled(true);
}

void TForm1::WriteStatusLine() {
    const std::uint64_t length = threadCurl ? threadCurl->contentLength.load() : 0;
    const std::uint64_t got = threadCurl ? threadCurl->lastByte.load() : 0;
    const auto queued = static_cast<std::int32_t>(jobQueue ? jobQueue->size() : 0);
    Label1.SetCaption(From8Bit(FormatStatusLine(length, queued, got)));
}
