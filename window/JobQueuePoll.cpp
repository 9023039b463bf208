#include <atomic>
#include <cstring>
#include <memory>

#include "handoff/JobRecord.h"
#include "handoff/ProcessState.h"
#include "ui/TextCodec.h"
#include "window/OutputName.h"
#include "window/UMain.h"
#include "downloads/SequencerState.h"

// The job queue's turn of each tick: publish the queue's length, take a
// posted job out of the slot, and dispatch the first waiting job into the
// window's fields unless a download runs or the queue is paused.

namespace {

template <std::size_t N>
QString FieldText(const char (&field)[N]) {
    return From8Bit(ReadField(field));
}

}  // namespace

void TForm1::PollQueue() {
    if (!jobQueue) return;  // released by the close
    if (slotView) {
        jobSlot.Heartbeat();
        // Before anything reads the record: a damaged slot is made sound.
        const std::string damage = jobSlot.RepairDamage();
        if (!damage.empty()) Log(QStringLiteral("ERROR: job slot damaged: ") + From8Bit(damage));
    }

    if (slotView && !jobQueue->empty()) {
        // A word of the shared page: stored whole, as other processes map it.
        std::atomic_ref<std::int32_t>(slotView->queueLength)
            .store(static_cast<std::int32_t>(jobQueue->size()), std::memory_order_relaxed);
    }

    if (slotView && jobSlot.LoadState() == SLOT_POSTED) {
        Log(QStringLiteral("Data in to que:"));
        Log(QStringLiteral("url: ") + FieldText(slotView->url));
        Log(QStringLiteral("referer: ") + FieldText(slotView->referer));
        Log(QStringLiteral("out file: ") + FieldText(slotView->outFile));
        auto block = std::make_unique<JobRecord>();
        if (jobSlot.TakePosted(block.get())) {
            // On disk before the slot is freed: the client counts the job
            // as handed over once it sees the slot free.
            jobQueue->push_back(std::move(block));
            SaveQueueJournal(true);
            if (!jobSlot.FinishIntake()) {
                // Its client found us hung and took it back: not ours.
                jobQueue->pop_back();
                SaveQueueJournal();
            }
        }
    } else if (slotView) {
        // A claim or launch left behind by a process that died frees the slot
        // for the next client; a live writer is never interrupted.
        jobSlot.RecoverAbandoned();
    }

    if (jobQueue->empty()) return;

    if (readyForNext && !cbPause.Checked()) {
        std::unique_ptr<JobRecord> job = std::move(jobQueue->front());
        jobQueue->pop_front();
        dispatchedPartKey_.clear();
        if (const auto key = waitingPartKeys_.find(job.get()); key != waitingPartKeys_.end()) {
            dispatchedPartKey_ = key->second;
            waitingPartKeys_.erase(key);
        }
        const JobTexts t = ReadJobTexts(*job);
        ComboBox1.SetText(From8Bit(t.url));
        edReferer.SetText(From8Bit(t.referer));
        SetOutfileByProgram(From8Bit(t.outFile), true);
        edCookie.SetText(From8Bit(t.cookie));
        edComment.SetText(From8Bit(t.comment));
        if (!t.nameHint.empty() && edOutfile.Text().isEmpty())
            SetOutfileByProgram(From8Bit(SanitizeFileName(t.nameHint)), true);
        if (!t.outFolder.empty()) {
            edOutFolder.SetText(From8Bit(t.outFolder));
            folderFromJob = 1;
        } else {
            folderFromJob = 0;
        }
        Label6.SetCaption(QStringLiteral("Last folder: ") + From8Bit(lastFolder));
        Log(QStringLiteral("Downloading:"));
        Log(QStringLiteral("url: ") + From8Bit(t.url));
        Log(QStringLiteral("referer: ") + From8Bit(t.referer));
        Log(QStringLiteral("out file: ") + From8Bit(t.outFile));
        NoteJobDispatched(t);
        btDownload.Click();
        job.reset();
    }

    QString listing;
    for (const auto& waiting : *jobQueue) listing += FieldText(waiting->url) + QStringLiteral("\r\n");
    Memo2.SetText(listing);
}
