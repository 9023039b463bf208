#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/DurableFile.h"
#include "handoff/ProcessState.h"
#include "queue/JournalLock.h"
#include "queue/QueueJournal.h"
#include "downloads/Download.h"
#include "ui/TextCodec.h"
#include "downloads/DownloadJob.h"
#include "window/QuitQuestion.h"
#include "window/UMain.h"
#include "downloads/SequencerState.h"

// What a server has not finished outlives it: the queue journal written on
// every change of the queue and read back at the next start, and the
// question a close asks before it leaves such work for the next start.

namespace {

std::string JournalPathOf(const QString& settingsPath) {
    return QueueJournalPath(To8Bit(settingsPath));
}

}  // namespace

bool TForm1::TakeJournal() {
    const std::string journal = JournalPathOf(settingsPath);
    if (!journalLock_) journalLock_ = std::make_unique<JournalLock>();
    const JournalLock::Outcome taken = journalLock_->Take(journal);
    if (taken == JournalLock::Outcome::HeldByOther) {
        // Restoring it too would download every job a second time.
        journalRefused_ = true;
        std::fprintf(stderr, "hopvane: the queue journal %s is kept by another Hopvane server; this server keeps none\n",
                     journal.c_str());
        Log(QStringLiteral("ERROR: the queue journal is kept by another Hopvane server; this server keeps none: ") +
            From8Bit(journal));
        return false;
    }
    // Without a lock file (a folder we cannot write) the journal is kept
    // as before; its writes fail and say so. With the lock, no other server
    // writes beside us: what a crash left half-written can go.
    if (taken == JournalLock::Outcome::Taken) {
        for (const QString& path : {settingsPath, historyPath}) RemoveLeftoverTemporaries(To8Bit(path));
        RemoveLeftoverTemporaries(journal);
    }
    return true;
}

void TForm1::ReleaseJournal() {
    if (journalLock_) journalLock_->Release();
}

void TForm1::RestoreQueue() {
    if (instanceRole != ROLE_SERVER || !jobQueue) return;
    if (!TakeJournal()) return;
    const JournalFile file = ReadQueueJournal(JournalPathOf(settingsPath));
    if (file.error != 0) {
        Log(QStringLiteral("ERROR: queue journal unreadable: ") + From8Bit(std::strerror(file.error)));
        return;
    }
    const JournalContents& contents = file.contents;
    // Before anything taken in since: the running job first, then the
    // waiting ones in their order.
    for (std::size_t i = contents.jobs.size(); i-- > 0;) {
        auto record = std::make_unique<JobRecord>();
        WriteJobTexts(*record, contents.jobs[i]);
        if (i < contents.partKeys.size() && !contents.partKeys[i].empty())
            waitingPartKeys_[record.get()] = contents.partKeys[i];
        jobQueue->push_front(std::move(record));
    }
    if (!contents.jobs.empty()) Log(QStringLiteral("Restored %1 jobs").arg(contents.jobs.size()));
    if (contents.damaged) {
        Log(QStringLiteral("ERROR: queue journal damaged at byte %1, the rest (%2 bytes) is ignored")
                .arg(contents.soundBytes)
                .arg(file.totalBytes - contents.soundBytes));
    }
    // Written back at once, so a damaged tail is reported only once.
    if (!contents.jobs.empty() || contents.damaged) SaveQueueJournal();
}

void TForm1::SaveQueueJournal(bool durableNow) {
    // A close keeps the journal as it stands: the jobs resume next time.
    if (instanceRole != ROLE_SERVER || !jobQueue || closed_ || journalRefused_) return;
    std::vector<JobTexts> jobs;
    std::vector<std::string> keys;
    jobs.reserve(jobQueue->size() + 1);
    // A job handed to the Download button is not in the queue any more and
    // not yet running: until its first step it is kept as the running one.
    if (runningJob_) {
        jobs.push_back(*runningJob_);
        keys.push_back(download_.partKey);
    } else if (dispatchedJob_) {
        jobs.push_back(*dispatchedJob_);
        keys.push_back(dispatchedPartKey_);
    }
    for (const auto& waiting : *jobQueue) {
        jobs.push_back(ReadJobTexts(*waiting));
        const auto key = waitingPartKeys_.find(waiting.get());
        keys.push_back(key == waitingPartKeys_.end() ? std::string() : key->second);
    }
    std::optional<SyncEachReplace> now;
    if (durableNow) now.emplace();
    const bool saved = WriteQueueJournal(JournalPathOf(settingsPath), jobs, keys);
    // One line per run of failures, not one per change on a full disk.
    if (!saved && !journalFailing_) Log(QStringLiteral("ERROR: Save queue failed!"));
    journalFailing_ = !saved;
}

void TForm1::NoteJobDispatched(const JobTexts& job) {
    dispatchedJob_ = job;
}

void TForm1::NoteDownloadStarted() {
    download_.partKey.clear();
    if (dispatchedJob_) {
        runningJob_ = std::move(dispatchedJob_);
        dispatchedJob_.reset();
        download_.partKey = std::move(dispatchedPartKey_);
        dispatchedPartKey_.clear();
    } else {
        // Typed into the window: the job as the download has fixed it, with
        // a name only when one was given (a derived one is derived again).
        const TDownloadJob& job = currentJob;
        const std::string name = job.nameGiven ? job.name : std::string();
        runningJob_ = JobTexts{job.url,
                               job.referer,
                               job.folderFromOutfile && !name.empty() ? OutputPath(job) : name,
                               job.folderFromOutfile ? std::string() : job.folder,
                               job.cookie,
                               job.comment,
                               std::string()};
    }
    SaveQueueJournal();
}

void TForm1::NoteDownloadEnded() {
    runningJob_.reset();
    download_.partKey.clear();
    SaveQueueJournal();
}

void TForm1::NotePartKey(const std::string& key) {
    if (key == download_.partKey) return;
    // Before any byte is fetched into the file: a resume needs its names.
    download_.partKey = key;
    SaveQueueJournal();
}

bool TForm1::JournalHoldsRunningJob() const {
    return instanceRole == ROLE_SERVER && jobQueue && runningJob_.has_value() && !closed_ && !journalRefused_;
}

bool TForm1::JournalUpToDate() const {
    if (instanceRole != ROLE_SERVER || !jobQueue || journalRefused_) return true;
    return !closed_ && !journalFailing_;
}

void TForm1::ReportUnsynced(const std::vector<std::string>& paths) {
    bool settingsFailed = false;
    for (const std::string& path : paths) {
        if (path != JournalPathOf(settingsPath)) {
            settingsFailed = true;
        } else {
            if (!journalFailing_) Log(QStringLiteral("ERROR: Save queue failed!"));
            journalFailing_ = true;
        }
    }
    if (settingsFailed) Memo1.AppendLine(QStringLiteral("ERROR: Save settings failed!"));
}

int TForm1::UnfinishedDownloads() const {
    const bool running = runningJob_.has_value() || seqState != SEQ_IDLE;
    return (running ? 1 : 0) + static_cast<int>(jobQueue ? jobQueue->size() : 0);
}

bool TForm1::ConfirmClose() {
    if (closed_ || quitWithoutAsking_ || !askQuit) return true;
    const int unfinished = UnfinishedDownloads();
    if (unfinished == 0) return true;
    const bool quit = askQuit(unfinished);
    // A signal that came while the question was open decides for the user.
    return quit || quitWithoutAsking_;
}

void TForm1::CloseWithoutAsking() {
    quitWithoutAsking_ = true;
    DismissQuitQuestion();
    close();
}
