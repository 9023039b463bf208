#include "downloads/DownloadList.h"

#include <atomic>
#include <memory>

#include "downloads/SequencerState.h"
#include "handoff/ProcessState.h"
#include "queue/JournalLock.h"

// The queue's side of the list: intake from the slot, first-in-first-out
// dispatch, and what counts as unfinished.

TDownloadList::TDownloadList() : current_(NewDownload()) {}

TDownloadList::~TDownloadList() = default;

std::unique_ptr<TDownload> TDownloadList::NewDownload() {
    auto download = std::make_unique<TDownload>();
    download->id = ++lastId_;
    ApplyHooks(*download);
    return download;
}

void TDownloadList::ReplaceCurrent(std::unique_ptr<TDownload> next) {
    if (current_ && current_->begun) {
        current_->ReleaseRecord();
        ended_.push_back(std::move(current_));
        while (ended_.size() > maxEndedRows) ended_.pop_front();
    }
    current_ = std::move(next);
    ++revision_;
}

std::vector<const TDownload*> TDownloadList::Rows() const {
    std::vector<const TDownload*> rows;
    rows.reserve(ended_.size() + 1 + waiting_.size());
    for (const auto& download : ended_) rows.push_back(download.get());
    if (current_->begun) rows.push_back(current_.get());
    for (const auto& download : waiting_) rows.push_back(download.get());
    return rows;
}

TDownload* TDownloadList::Find(std::uint64_t id) {
    if (current_->id == id) return current_.get();
    for (auto* place : {&waiting_, &ended_}) {
        for (auto& download : *place)
            if (download->id == id) return download.get();
    }
    return nullptr;
}

void TDownloadList::NoteWorkerLine(std::uint64_t tag, const std::string& line) {
    // The worker's lines come for the current download nearly always.
    TDownload* download = tag == 0 ? nullptr : Find(tag);
    if (download) download->NoteLogLine(line);
}

void TDownloadList::ApplyHooks(TDownload& download) {
    download.hooks = downloadHooks_;
    download.recordSettings = &transferSettings;
    // What a download asks of the queue's keeping is the list's to answer.
    TDownloadHooks& h = download.hooks;
    h.folderUsed = [this](const std::string& folder) { lastFolder = folder; };
    h.partKey = [this](const std::string& key) { NotePartKey(key); };
    h.journalHolds = [this] { return JournalHoldsRunningJob(); };
    h.journalUpToDate = [this] { return JournalUpToDate(); };
}

void TDownloadList::SetDownloadHooks(const TDownloadHooks& hooks) {
    downloadHooks_ = hooks;
    ApplyHooks(*current_);
    for (auto& download : waiting_) ApplyHooks(*download);
}

void TDownloadList::Log(const std::string& line) const {
    if (log) log(line);
}

std::vector<JobTexts> TDownloadList::WaitingJobs() const {
    std::vector<JobTexts> jobs;
    jobs.reserve(waiting_.size());
    for (const auto& download : waiting_) jobs.push_back(download->texts);
    return jobs;
}

void TDownloadList::AddWaiting(const JobTexts& job, const std::string& partKey) {
    auto download = NewDownload();
    download->texts = job;
    download->partKey = partKey;
    download->keeping = TDownload::Keeping::Waiting;
    waiting_.push_back(std::move(download));
    ++revision_;
}

void TDownloadList::DropLastWaiting() {
    if (waiting_.empty()) return;
    waiting_.pop_back();
    ++revision_;
}

void TDownloadList::TakeIn() {
    if (closed_) return;
    if (slotView) {
        jobSlot.Heartbeat();
        // Before anything reads the record: a damaged slot is made sound.
        const std::string damage = jobSlot.RepairDamage();
        if (!damage.empty()) Log("ERROR: job slot damaged: " + damage);
    }

    if (slotView && !waiting_.empty()) {
        // A word of the shared page: stored whole, as other processes map it.
        std::atomic_ref<std::int32_t>(slotView->queueLength)
            .store(static_cast<std::int32_t>(waiting_.size()), std::memory_order_relaxed);
    }

    if (slotView && jobSlot.LoadState() == SLOT_POSTED) {
        Log("Data in to que:");
        Log("url: " + ReadField(slotView->url));
        Log("referer: " + ReadField(slotView->referer));
        Log("out file: " + ReadField(slotView->outFile));
        auto block = std::make_unique<JobRecord>();
        if (jobSlot.TakePosted(block.get())) {
            // On disk before the slot is freed: the client counts the job
            // as handed over once it sees the slot free.
            AddWaiting(ReadJobTexts(*block));
            SaveJournal(true);
            if (!jobSlot.FinishIntake()) {
                // Its client found us hung and took it back: not ours.
                DropLastWaiting();
                SaveJournal();
            }
        }
    } else if (slotView) {
        // A claim or launch left behind by a process that died frees the slot
        // for the next client; a live writer is never interrupted.
        jobSlot.RecoverAbandoned();
    }
}

const JobTexts& TDownloadList::Dispatch() {
    // The first that is not paused; a paused one keeps its place.
    auto first = waiting_.begin();
    while (first != waiting_.end() && (*first)->paused) ++first;
    std::unique_ptr<TDownload> next = std::move(*first);
    waiting_.erase(first);
    ReplaceCurrent(std::move(next));
    current_->keeping = TDownload::Keeping::Dispatched;
    folderFromJob = current_->texts.outFolder.empty() ? 0 : 1;
    return current_->texts;
}

void TDownloadList::Start() {
    readyForNext = 0;
    // A dispatched job, or a click that repeats one not yet begun, starts
    // the download it has; else what the fields hold is a new download.
    if (current_->keeping != TDownload::Keeping::Dispatched && current_->seqState != SEQ_STEP1)
        ReplaceCurrent(NewDownload());
    current_->seqState = SEQ_STEP1;
}

int TDownloadList::Unfinished() const {
    const bool running = current_->keeping == TDownload::Keeping::Running || current_->seqState != SEQ_IDLE;
    return (running ? 1 : 0) + static_cast<int>(waiting_.size());
}

void TDownloadList::Close() {
    closed_ = true;
    waiting_.clear();
    ++revision_;
}

bool TDownloadList::HasDispatchable() const {
    for (const auto& download : waiting_)
        if (!download->paused) return true;
    return false;
}

std::deque<std::unique_ptr<TDownload>>::iterator TDownloadList::FindWaiting(std::uint64_t id) {
    auto at = waiting_.begin();
    while (at != waiting_.end() && (*at)->id != id) ++at;
    return at;
}

bool TDownloadList::Pause(std::uint64_t id, TThreadCurl& worker) {
    if (current_->id == id && current_->Running()) {
        current_->Pause(worker);
        return true;
    }
    const auto at = FindWaiting(id);
    if (at == waiting_.end() || (*at)->paused) return false;
    (*at)->paused = true;
    SaveJournal();
    ++revision_;
    return true;
}

void TDownloadList::NotePaused() {
    // Back to the front of the queue, where it was: its record is done with
    // (the next run makes a fresh one); the journal keeps it as paused.
    std::unique_ptr<TDownload> paused = std::move(current_);
    paused->ReleaseRecord();
    paused->keeping = TDownload::Keeping::Waiting;
    current_ = NewDownload();
    waiting_.push_front(std::move(paused));
    readyForNext = 1;
    ++revision_;
    SaveJournal();
}

bool TDownloadList::Resume(std::uint64_t id) {
    const auto at = FindWaiting(id);
    if (at == waiting_.end() || !(*at)->paused) return false;
    (*at)->paused = false;
    SaveJournal();
    ++revision_;
    return true;
}

bool TDownloadList::Retry(std::uint64_t id) {
    auto at = ended_.begin();
    while (at != ended_.end() && (*at)->id != id) ++at;
    if (at == ended_.end()) return false;
    const TDownload::Outcome outcome = (*at)->outcome;
    if (outcome != TDownload::Outcome::Failed && outcome != TDownload::Outcome::Cancelled) return false;
    const JobTexts texts = (*at)->texts;
    ended_.erase(at);
    AddWaiting(texts);
    SaveJournal();
    return true;
}

bool TDownloadList::Remove(std::uint64_t id) {
    if (const auto at = FindWaiting(id); at != waiting_.end()) {
        waiting_.erase(at);
        SaveJournal();
        ++revision_;
        return true;
    }
    for (auto at = ended_.begin(); at != ended_.end(); ++at) {
        if ((*at)->id != id) continue;
        ended_.erase(at);
        ++revision_;
        return true;
    }
    // The current one leaves the rows only when it has ended.
    if (current_->id == id && current_->begun && current_->seqState == SEQ_IDLE &&
        current_->keeping == TDownload::Keeping::None) {
        current_->begun = false;
        ++revision_;
        return true;
    }
    return false;
}

bool TDownloadList::MoveWaiting(std::uint64_t id, Move where) {
    const auto at = FindWaiting(id);
    if (at == waiting_.end()) return false;
    const std::size_t from = static_cast<std::size_t>(at - waiting_.begin());
    std::size_t to = from;
    switch (where) {
        case Move::Up: to = from == 0 ? 0 : from - 1; break;
        case Move::Down: to = from + 1 < waiting_.size() ? from + 1 : from; break;
        case Move::Top: to = 0; break;
        case Move::Bottom: to = waiting_.size() - 1; break;
    }
    if (to == from) return false;
    std::unique_ptr<TDownload> moving = std::move(waiting_[from]);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(from));
    waiting_.insert(waiting_.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));
    SaveJournal();
    ++revision_;
    return true;
}

bool TDownloadList::StartNow(std::uint64_t id) {
    const auto at = FindWaiting(id);
    if (at == waiting_.end()) return false;
    (*at)->paused = false;
    if (at != waiting_.begin()) {
        MoveWaiting(id, Move::Top);
    } else {
        SaveJournal();
        ++revision_;
    }
    return true;
}
