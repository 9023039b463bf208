#include <QCoreApplication>
#include <string>

#include "base/DurableFile.h"
#include "handoff/ProcessState.h"
#include "handoff/SlotWatcher.h"
#include "storage/PartialFile.h"
#include "downloads/Download.h"
#include "ui/Application.h"
#include "ui/TextCodec.h"
#include "downloads/DownloadJob.h"
#include "window/StatusLine.h"
#include "bus/BusService.h"
#include "window/UMain.h"
#include "downloads/SequencerState.h"
#include "worker/LogQueue.h"
#include "worker/UThreadCurl.h"

// The window's passes. A pass is the tick's work (the queue's turn, the log
// drain, the running download's sequencer steps, the status line); it runs
// on every tick of Timer1 and as soon as the worker says that a request has
// ended. The download object runs the states; the window gives it the
// fields, the journal and the controls through its hooks.

namespace {

void ProcessPendingEvents() {
    if (Application)
        Application->ProcessMessages();
    else
        QCoreApplication::processEvents();
}


}  // namespace

void TForm1::btDownloadClick() {
    // Once a download has fixed its job, Download queues what the fields
    // hold now as the next job; before that a click only starts it again.
    // With several at once, a free place starts it at once.
    const std::int32_t state = downloads_.Current().seqState;
    const bool full = downloads_.ActiveCount() >= static_cast<std::size_t>(downloads_.maxRunning);
    if (full && !downloads_.AwaitsClick() && state != SEQ_IDLE && state != SEQ_STEP1) {
        QueueTypedJob();
        return;
    }
    downloads_.Start();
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
    // The log lines of the passes go into the view as one batch.
    Memo1.BeginUpdate();
    do {
        passAgain_ = false;
        OnePass();
    } while (passAgain_ && !closed_);
    Memo1.EndUpdate();
    --passDepth_;
}

void TForm1::OnePass() {
    if (closed_) return;
    // A worker replaced since the last pass is watched from now on.
    if (wakeUpsEnabled_ && threadCurl && workerWake_.Watched() != &threadCurl->AnyRequestEnded())
        workerWake_.Watch(&threadCurl->AnyRequestEnded());
    PollQueue();
    // Jobs the pass left in the inbox are taken in by the next, after the
    // events that wait.
    if (slotWatcher_ && downloads_.IntakePending()) slotWatcher_->Posted().Signal();
    if (downloads_.WaitingCount() > 0) paintPacer_.Hold();
    // What the intake left in the slot; a later post changes it, and the
    // watcher signals that.
    if (slotWatcher_ && slotView) slotWatcher_->Observe(jobSlot.LoadState());
    // Read before the drain: the header lines that came before it are then
    // in the log view when the naming logs its lines.
    downloads_.NoteBodyHeadersBeforeDrain();
    DrainLog();
    // The drain lets window events run; one of them may have closed us.
    if (closed_) return;
    finishedInPass_ = false;
    const bool statusLine = SequencerStep();
    UpdateProgressColumn();
    PollChecksumChecks();
    downloadTable_.Refresh();
    if (busService) busService->Follow();
    if (!statusLine) return;
    WriteStatusLine();
    // A download just finished: the next waiting job is dispatched at once.
    if (finishedInPass_ && downloads_.readyForNext && downloads_.HasDispatchable()) passAgain_ = true;
}

void TForm1::Log(const QString& line) {
    Memo1.AppendLine(line);
}

void TForm1::DrainLog() {
    std::string line;
    std::uint64_t tag = 0;
    // The view repaints once, at the end, not after every line: painting
    // was most of a small download's time. A drain with no line paints
    // nothing at all (an idle tick stays cheap).
    bool suspended = false;
    // Each line leaves the queue before events run, so a tick that re-enters
    // from ProcessMessages carries on with the next line.
    while (!closed_ && logQueue && logQueue->TakeFirst(&line, &tag)) {
        if (!suspended) Memo1.BeginUpdate();
        suspended = true;
        downloads_.NoteWorkerLine(tag, line);
        Memo1.AppendLine(RowPrefix(tag) + From8Bit(line));
        ProcessPendingEvents();
    }
    if (suspended) Memo1.EndUpdate();
}

bool TForm1::SequencerStep() {
    if (!threadCurl) return true;
    // Downloads that finish in the same pass each write the settings, the
    // history and the journal: one sync of their folder serves them all.
    FolderSyncBatch batch;
    const bool statusLine = downloads_.Advance(*threadCurl, &finishedInPass_);
    downloads_.SaveDueJournal();
    SaveDueSettings();
    ReportUnsynced(batch.Finish());
    return statusLine;
}

void TForm1::ConnectDownload() {
    downloads_.log = [this](const std::string& line) { Memo1.AppendLine(From8Bit(line)); };
    TDownloadHooks h;
    h.log = [this](const std::string& line) {
        Memo1.AppendLine(RowPrefix(downloads_.Current().id) + From8Bit(line));
    };
    h.begin = [this] {
        FixCurrentJob();
        downloads_.NoteDownloadStarted();
        DownloadStartedControls();
        return cbFollowRedirects.Checked();
    };
    h.refused = [this](const std::string& line) {
        downloads_.NoteDownloadEnded();
        DownloadEndedControls(false, From8Bit(line));
        downloads_.readyForNext = 1;
        btDownload.SetEnabled(true);
    };
    h.named = [this](const std::string& name) { ShowDerivedName(name); };
    h.finish = [this] {
        // The settings, the history and the journal are written side by
        // side here: one sync of their folder serves all three.
        FolderSyncBatch batch;
        FinishDownload();
        downloads_.NoteDownloadEnded();
        ReportUnsynced(batch.Finish());
    };
    h.paused = [this] {
        btCancel.SetEnabled(false);
        progressColumn.Paused();
        downloads_.NotePaused();
        btDownload.SetEnabled(true);
        // The next waiting job may start in the pass right after this one.
        passAgain_ = true;
    };
    h.ended = [this](bool cancelled) {
        DownloadEndedControls(cancelled);
        downloads_.readyForNext = 1;
        btDownload.SetEnabled(true);
    };
    downloads_.SetDownloadHooks(h);
}

QString TForm1::RowPrefix(std::uint64_t id) const {
    // With one download at a time every line is that download's: no prefix.
    if (downloads_.maxRunning <= 1 || id == 0) return QString();
    return QStringLiteral("[%1] ").arg(id);
}

void TForm1::WriteStatusLine() {
    const TTransferRecord* record = downloads_.Current().RecordIfMade();
    const std::uint64_t length = record ? record->contentLength.load() : 0;
    const std::uint64_t got = record ? record->lastByte.load() : 0;
    const auto queued = static_cast<std::int32_t>(downloads_.Closed() ? 0 : downloads_.WaitingCount());
    Label1.SetCaption(From8Bit(FormatStatusLine(length, queued, got)));
}
