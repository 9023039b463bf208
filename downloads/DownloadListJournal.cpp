#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/DurableFile.h"
#include "downloads/DownloadList.h"
#include "downloads/SequencerState.h"
#include "handoff/ProcessState.h"
#include "queue/JournalLock.h"
#include "queue/QueueJournal.h"
#include "storage/PartialFile.h"

// What a server has not finished outlives it: the queue journal, written on
// every change of the queue and read back at the next start. It holds the
// download in progress first (from its dispatch on: until its first step
// the dispatched job counts as the running one), then the waiting jobs in
// their order, each with its partial file's name key where it has one.

bool TDownloadList::KeepsJournal() const {
    return instanceRole == ROLE_SERVER && !closed_ && !journalRefused_ && !journalPath.empty();
}

bool TDownloadList::TakeJournal(const std::vector<std::string>& leftovers) {
    if (!journalLock_) journalLock_ = std::make_unique<JournalLock>();
    const JournalLock::Outcome taken = journalLock_->Take(journalPath);
    if (taken == JournalLock::Outcome::HeldByOther) {
        // Restoring it too would download every job a second time.
        journalRefused_ = true;
        std::fprintf(stderr, "hopvane: the queue journal %s is kept by another Hopvane server; this server keeps none\n",
                     journalPath.c_str());
        Log("ERROR: the queue journal is kept by another Hopvane server; this server keeps none: " + journalPath);
        return false;
    }
    // Without a lock file (a folder we cannot write) the journal is kept
    // as before; its writes fail and say so. With the lock, no other server
    // writes beside us: what a crash left half-written can go.
    if (taken == JournalLock::Outcome::Taken) {
        for (const std::string& path : leftovers) RemoveLeftoverTemporaries(path);
        RemoveLeftoverTemporaries(journalPath);
    }
    return true;
}

void TDownloadList::ReleaseJournal() {
    if (journalLock_) journalLock_->Release();
}

void TDownloadList::Restore() {
    const JournalFile file = ReadQueueJournal(journalPath);
    if (file.error != 0) {
        Log(std::string("ERROR: queue journal unreadable: ") + std::strerror(file.error));
        return;
    }
    const JournalContents& contents = file.contents;
    // Before anything taken in since: the running job first, then the
    // waiting ones in their order.
    std::deque<std::unique_ptr<TDownload>> restored;
    for (std::size_t i = 0; i < contents.jobs.size(); ++i) {
        AddWaiting(contents.jobs[i], i < contents.partKeys.size() ? contents.partKeys[i] : std::string());
        waiting_.back()->paused = i < contents.paused.size() && contents.paused[i];
        restored.push_back(std::move(waiting_.back()));
        waiting_.pop_back();
    }
    for (auto& download : waiting_) restored.push_back(std::move(download));
    waiting_ = std::move(restored);
    ++revision_;
    if (!contents.jobs.empty()) Log("Restored " + std::to_string(contents.jobs.size()) + " jobs");
    if (contents.damaged) {
        Log("ERROR: queue journal damaged at byte " + std::to_string(contents.soundBytes) + ", the rest (" +
            std::to_string(file.totalBytes - contents.soundBytes) + " bytes) is ignored");
    }
    // Written back at once, so a damaged tail is reported only once.
    if (!contents.jobs.empty() || contents.damaged) SaveJournal();
}

void TDownloadList::SaveJournal() {
    // A close keeps the journal as it stands: the jobs resume next time.
    if (!KeepsJournal()) return;
    static const std::string kNoKey;
    std::vector<TJournalTail::EntryRef> queue;
    queue.reserve(active_.size() + waiting_.size());
    // A job handed to the Download button is not waiting any more and not
    // yet running: until its first step it is kept as the running one.
    for (const auto& download : active_) {
        if (download->keeping != TDownload::Keeping::Running && download->keeping != TDownload::Keeping::Dispatched)
            continue;
        queue.push_back({&download->texts, &download->partKey, false});
    }
    for (const auto& download : waiting_) queue.push_back({&download->texts, &download->partKey, download->paused});
    std::lock_guard<std::mutex> g(intakeLock_);
    // Jobs the intake has journaled stay in it until the queue takes them.
    for (const JobTexts& job : inbox_) queue.push_back({&job, &kNoKey, false});
    const bool wasFailing = journalFailing_.load();
    // A job that came or left is a line at the end where it can be; the
    // tail builds the bytes, the durable write appends when they extend
    // what it wrote last, and replaces the file otherwise.
    std::string bytes = journalTail_.Next(queue);
    const bool onDisk = WriteJournalLocked(bytes);
    journalTail_.Written(std::move(bytes), queue, onDisk);
    // One line per run of failures, not one per change on a full disk.
    if (!onDisk && !wasFailing) Log("ERROR: Save queue failed!");
    journalErrorUnsaid_ = false;
    journalDue_ = false;
    // The journal holds none of their jobs now: a restart has nothing to
    // finish from their records. One that failed keeps them, as a finish
    // while the journal fails does.
    std::vector<std::shared_ptr<TPartialFile>> released = std::move(recordsAfterJournal_);
    recordsAfterJournal_.clear();
    if (onDisk && JournalUpToDate())
        for (const auto& partial : released) partial->RemoveRecord();
}

bool TDownloadList::WriteJournalLocked(const std::string& bytes) {
    const bool saved = ReplaceOrExtendFileDurably(journalPath, bytes);
    if (!saved && !journalFailing_.load()) journalErrorUnsaid_ = true;
    journalFailing_.store(!saved);
    return saved;
}

void TDownloadList::NoteDownloadStarted() {
    TDownload& d = Current();
    if (d.keeping != TDownload::Keeping::Dispatched) {
        // Typed into the window: the job as the download has fixed it, with
        // a name only when one was given (a derived one is derived again).
        const TDownloadJob& job = d.job;
        const std::string name = job.nameGiven ? job.name : std::string();
        d.texts = JobTexts{job.url,
                           job.referer,
                           job.folderFromOutfile && !name.empty() ? OutputPath(job) : name,
                           job.folderFromOutfile ? std::string() : job.folder,
                           job.cookie,
                           job.comment,
                           std::string(),
                           std::string()};
        d.partKey.clear();
    }
    d.keeping = TDownload::Keeping::Running;
    SaveJournal();
}

void TDownloadList::NoteDownloadEnded() {
    TDownload& d = Current();
    d.keeping = TDownload::Keeping::None;
    d.partKey.clear();
    // One at a time, every finish writes the journal at once, as always;
    // with several, the downloads that end in one pass share one write at
    // its end (SaveDueJournal). Until then a crash finds the job still in
    // the journal, and its published body's record finishes it from disk.
    if (maxRunning > 1) {
        journalDue_ = true;
        return;
    }
    SaveJournal();
}

void TDownloadList::SaveDueJournal() {
    if (journalDue_) SaveJournal();
}

void TDownloadList::RecordAfterJournal(std::shared_ptr<TPartialFile> partial) {
    if (journalDue_) {
        recordsAfterJournal_.push_back(std::move(partial));
        return;
    }
    if (JournalUpToDate()) partial->RemoveRecord();
}

void TDownloadList::NotePartKey(TDownload& download, const std::string& key) {
    if (key == download.partKey) return;
    // Before any byte is fetched into the file: a resume needs its names.
    download.partKey = key;
    SaveJournal();
}

bool TDownloadList::JournalHolds(const TDownload& download) const {
    return KeepsJournal() && download.keeping == TDownload::Keeping::Running;
}

bool TDownloadList::JournalUpToDate() const {
    if (instanceRole != ROLE_SERVER || journalRefused_) return true;
    return !closed_ && !journalFailing_;
}

void TDownloadList::NoteJournalUnsynced() {
    if (!journalFailing_.load()) Log("ERROR: Save queue failed!");
    journalFailing_.store(true);
}
