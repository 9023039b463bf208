#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/DurableFile.h"
#include "downloads/DownloadList.h"
#include "handoff/ProcessState.h"
#include "queue/QueueJournal.h"

// The intake: a job posted into the slot is copied out, added to the queue
// journal and synced, and only then is the slot freed, for its client
// counts the job as handed over once it sees the slot free. The slot
// watcher's thread runs it as soon as a client posts (IntakeFromSlot), so
// a client never waits for the window's pass; the job then waits in the
// inbox until the window's pass takes it into the list (TakeIn), with the
// intake's log lines. The journal stands for the list and the inbox
// together.

std::int32_t TDownloadList::IntakeFromSlot(bool* tookIn) {
    *tookIn = false;
    if (!slotView) return SLOT_FREE;
    std::lock_guard<std::mutex> g(intakeLock_);
    const std::int32_t state = jobSlot.LoadState();
    if (closed_ || state != SLOT_POSTED) return state;
    auto block = std::make_unique<JobRecord>();
    if (!jobSlot.TakePosted(block.get())) return jobSlot.LoadState();
    TJournalTail::Entry entry{ReadJobTexts(*block), std::string(), false};
    const bool journaled = KeepsJournal();
    if (journaled) {
        // A sync of its own, whatever batch this thread is in.
        SyncEachReplace now;
        std::string bytes = journalTail_.NextWith(entry);
        const bool onDisk = WriteJournalLocked(bytes);
        journalTail_.WrittenWith(std::move(bytes), entry, onDisk);
    }
    if (!jobSlot.FinishIntake()) {
        // Its client found us hung and took it back: not ours.
        if (journaled) {
            std::string bytes = journalTail_.NextWithoutLast();
            const bool onDisk = WriteJournalLocked(bytes);
            journalTail_.WrittenWithoutLast(std::move(bytes), onDisk);
        }
        return jobSlot.LoadState();
    }
    inbox_.push_back(std::move(entry.job));
    *tookIn = true;
    return jobSlot.LoadState();
}

bool TDownloadList::IntakePending() const {
    std::lock_guard<std::mutex> g(intakeLock_);
    return !inbox_.empty();
}

void TDownloadList::TakeIn() {
    if (closed_) return;
    if (slotView) {
        jobSlot.Heartbeat();
        std::lock_guard<std::mutex> g(intakeLock_);
        // Before anything reads the record: a damaged slot is made sound.
        const std::string damage = jobSlot.RepairDamage();
        if (!damage.empty()) Log("ERROR: job slot damaged: " + damage);
    }

    if (slotView && !waiting_.empty()) {
        // A word of the shared page: stored whole, as other processes map it.
        std::atomic_ref<std::int32_t>(slotView->queueLength)
            .store(static_cast<std::int32_t>(waiting_.size()), std::memory_order_relaxed);
    }
    if (!slotView) return;

    // A post the watcher has not seen yet is taken in here, as it always was.
    bool tookIn = false;
    if (!IntakePending()) IntakeFromSlot(&tookIn);

    // One job per pass with one download at a time, so the intake's lines
    // and the download's keep their order; with several at once, as many as
    // could start now, for a pass that took in one job could start only
    // that one, and downloads that end faster than a pass would run one
    // after another whatever the setting.
    const std::size_t most = maxRunning > 1 ? static_cast<std::size_t>(maxRunning) : 1;
    std::vector<JobTexts> jobs;
    bool journalError = false;
    {
        std::lock_guard<std::mutex> g(intakeLock_);
        if (inbox_.empty()) {
            // A claim or launch left behind by a process that died frees the
            // slot for the next client; a live writer is never interrupted.
            jobSlot.RecoverAbandoned();
        }
        while (!inbox_.empty() && jobs.size() < most) {
            jobs.push_back(std::move(inbox_.front()));
            inbox_.pop_front();
            // The journal already holds it, where the list now puts it: last.
            AddWaiting(jobs.back());
        }
        journalError = journalErrorUnsaid_;
        journalErrorUnsaid_ = false;
    }
    for (const JobTexts& job : jobs) {
        Log("Data in to que:");
        Log("url: " + job.url);
        Log("referer: " + job.referer);
        Log("out file: " + job.outFile);
    }
    if (journalError) Log("ERROR: Save queue failed!");
}
