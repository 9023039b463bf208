#include "downloads/DownloadList.h"

#include <atomic>
#include <memory>

#include "downloads/JobStatusBoard.h"
#include "downloads/SequencerState.h"
#include "worker/TransferRecord.h"
#include "handoff/ProcessState.h"
#include "queue/JournalLock.h"

// The queue's side of the list: intake from the slot, first-in-first-out
// dispatch, and what counts as unfinished.

TDownloadList::TDownloadList() : idle_(NewDownload()) {}

TDownloadList::~TDownloadList() = default;

std::unique_ptr<TDownload> TDownloadList::NewDownload() {
    auto download = std::make_unique<TDownload>();
    download->id = ++lastId_;
    ApplyHooks(*download);
    return download;
}

TDownload& TDownloadList::Current() {
    if (focus_) return *focus_;
    if (!active_.empty()) return *active_.front();
    return last_ ? *last_ : *idle_;
}

const TDownload& TDownloadList::Current() const {
    return const_cast<TDownloadList*>(this)->Current();
}

bool TDownloadList::InProgress(const TDownload& download) const {
    return download.keeping == TDownload::Keeping::Running || download.seqState != SEQ_IDLE;
}

bool TDownloadList::Advance(TThreadCurl& worker, bool* finished) {
    bool statusLine = true;
    // No step adds or removes an active download: they move in Retire.
    for (const auto& download : active_) {
        focus_ = download.get();
        if (!download->Advance(worker, finished)) statusLine = false;
    }
    focus_ = nullptr;
    Retire();
    BalanceSpeeds();
    if (statusBoard_) statusBoard_->Pass(*this, worker);
    return statusLine;
}

void TDownloadList::NoteBodyHeadersBeforeDrain() {
    for (const auto& download : active_) {
        const TTransferRecord* record = download->RecordIfMade();
        download->bodyHeadersDrained =
            record ? record->bodyHeadersIn.load(std::memory_order_acquire) : BODY_HEADERS_NONE;
    }
}

void TDownloadList::SampleSpeeds(std::int64_t nowMs) {
    for (const auto& download : active_)
        if (download->Running()) download->SampleSpeed(nowMs, download->Counters().bodyBytes);
}

void TDownloadList::AdvanceLast(TThreadCurl& worker) {
    if (active_.empty()) return;
    bool finished = false;
    focus_ = active_.back().get();
    focus_->Advance(worker, &finished);
    focus_ = nullptr;
    Retire();
}

void TDownloadList::Retire() {
    std::deque<std::unique_ptr<TDownload>> stay;
    std::deque<std::unique_ptr<TDownload>> paused;
    std::vector<EndedRow> ended;
    for (auto& download : active_) {
        if (download->paused && download->seqState == SEQ_IDLE) {
            // Its record is done with: the next run makes a fresh one.
            download->ReleaseRecord();
            download->keeping = TDownload::Keeping::Waiting;
            paused.push_back(std::move(download));
        } else if (download->begun && download->seqState == SEQ_IDLE &&
                   download->keeping != TDownload::Keeping::Dispatched) {
            // A resumed download has begun before, and waits for its start
            // again once dispatched: it has not ended.
            if (download->outcome != TDownload::Outcome::None) ended.push_back(RowOf(*download));
            KeepEnded(std::move(download));
        } else {
            stay.push_back(std::move(download));
        }
    }
    const bool moved = stay.size() != active_.size();
    active_ = std::move(stay);
    if (!moved) return;
    AppendRows(ended);
    // Back to the front of the queue, where they were, in their order.
    for (auto at = paused.rbegin(); at != paused.rend(); ++at) waiting_.push_front(std::move(*at));
    ++revision_;
    if (!paused.empty()) SaveJournal();
}

void TDownloadList::KeepEnded(std::unique_ptr<TDownload> download) {
    // The last one keeps its record (the status line reads it); the ones
    // before it keep their counters only.
    if (last_) {
        last_->ReleaseRecord();
        ended_.push_back(std::move(last_));
    }

    while (ended_.size() > maxEndedRows) ended_.pop_front();
    last_ = std::move(download);
}

std::vector<const TDownload*> TDownloadList::Rows() const {
    std::vector<const TDownload*> rows;
    rows.reserve(ended_.size() + 1 + active_.size() + waiting_.size());
    for (const auto& download : ended_) rows.push_back(download.get());
    if (last_) rows.push_back(last_.get());
    for (const auto& download : active_) rows.push_back(download.get());
    for (const auto& download : waiting_) rows.push_back(download.get());
    return rows;
}

TDownload* TDownloadList::Find(std::uint64_t id) {
    if (last_ && last_->id == id) return last_.get();
    for (auto* place : {&active_, &waiting_, &ended_}) {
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
    download.maxConnections = &maxConnections;
    download.finishAside = &finishAside_;
    download.downloadsAtOnce = &maxRunning;
    download.retrySettings = &retrySettings;
    // What a download asks of the queue's keeping is the list's to answer.
    TDownloadHooks& h = download.hooks;
    h.folderUsed = [this](const std::string& folder) { lastFolder = folder; };
    TDownload* self = &download;
    h.partKey = [this, self](const std::string& key) { NotePartKey(*self, key); };
    h.journalHolds = [this, self] { return JournalHolds(*self); };
    h.journalUpToDate = [this] { return JournalUpToDate(); };
    h.recordAfterJournal = [this](std::shared_ptr<TPartialFile> partial) { RecordAfterJournal(std::move(partial)); };
}

void TDownloadList::SetDownloadHooks(const TDownloadHooks& hooks) {
    downloadHooks_ = hooks;
    ApplyHooks(*idle_);
    if (last_) ApplyHooks(*last_);
    for (auto* place : {&active_, &waiting_, &ended_})
        for (auto& download : *place) ApplyHooks(*download);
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

const JobTexts& TDownloadList::Dispatch() {
    Retire();
    // With one at a time, a dispatched job whose first step never came is
    // replaced by the next, as the one download of the window always was.
    if (maxRunning == 1 && !active_.empty() && !active_.front()->begun) {
        active_.clear();
        ++revision_;
    }
    // The first that is not paused; a paused one keeps its place.
    auto first = waiting_.begin();
    while (first != waiting_.end() && (*first)->paused) ++first;
    active_.push_back(std::move(*first));
    waiting_.erase(first);
    ++revision_;
    TDownload& next = *active_.back();
    next.keeping = TDownload::Keeping::Dispatched;
    folderFromJob = next.texts.outFolder.empty() ? 0 : 1;
    return next.texts;
}

void TDownloadList::Start() {
    Retire();
    // A dispatched job, or a click that repeats one not yet begun, starts
    // the download it has; else what the fields hold is a new download.
    TDownload* start = nullptr;
    for (const auto& download : active_) {
        const bool awaitsClick = download->keeping == TDownload::Keeping::Dispatched && download->seqState == SEQ_IDLE;
        if (awaitsClick || download->seqState == SEQ_STEP1) start = download.get();
    }
    if (!start) {
        active_.push_back(NewDownload());
        start = active_.back().get();
        ++revision_;
    }
    start->seqState = SEQ_STEP1;
    readyForNext = active_.size() < static_cast<std::size_t>(maxRunning) ? 1 : 0;
}

std::size_t TDownloadList::BegunCount() const {
    std::size_t begun = 0;
    for (const auto& download : active_) begun += download->begun ? 1 : 0;
    return begun;
}

bool TDownloadList::AwaitsClick() const {
    for (const auto& download : active_)
        if (download->keeping == TDownload::Keeping::Dispatched && download->seqState == SEQ_IDLE) return true;
    return false;
}

int TDownloadList::Unfinished() const {
    int running = 0;
    for (const auto& download : active_) running += InProgress(*download) ? 1 : 0;
    return running + static_cast<int>(waiting_.size());
}

void TDownloadList::Close() {
    {
        // The intake takes nothing in from now on.
        std::lock_guard<std::mutex> g(intakeLock_);
        closed_ = true;
    }
    // Waiting clients learn at once that nobody will tell them more.
    statusBoard_.reset();
    waiting_.clear();
    ++revision_;
}

