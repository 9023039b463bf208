/*
 * Looks a row up by its id among the active, waiting and ended downloads, applies the command
 * there, and returns false when no row in a fitting state has that id. A change to a waiting row
 * alters its paused flag or its place in the queue, then saves the journal and raises the
 * revision. Ended rows that leave also have the rows file rewritten. Pausing or cancelling a
 * running download is passed to the download itself and leaves the list's containers as they are.
 */
#include <cstddef>
#include <memory>

#include "downloads/DownloadList.h"
#include "downloads/SequencerState.h"

// What the user does to a row: pause and resume, retry, remove, and moves
// within the queue. Each keeps the journal as the queue stands.

bool TDownloadList::HasDispatchable() const {
    // Paused downloads keep their place but do not count, so a queue holding only paused ones
    // gives false, as an empty one does.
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
    for (const auto& download : active_) {
        // A dispatched download that is not running is passed over, and as it is not in the
        // waiting queue either, the call ends false.
        if (download->id != id || !download->Running()) continue;
        download->Pause(worker);
        return true;
    }
    const auto at = FindWaiting(id);
    if (at == waiting_.end() || (*at)->paused) return false;
    (*at)->paused = true;
    SaveJournal();
    ++revision_;
    return true;
}

bool TDownloadList::Cancel(std::uint64_t id, TThreadCurl& worker) {
    for (const auto& download : active_) {
        if (download->id != id || !download->Running()) continue;
        download->Cancel(worker);
        return true;
    }
    // Not running: a waiting one only leaves the queue; an ended one stays.
    const auto at = FindWaiting(id);
    if (at == waiting_.end()) return false;
    // Remove finds the same waiting entry first and returns there, before its RemoveKeptBytes
    // calls for ended rows.
    return Remove(id);
}

void TDownloadList::NotePaused() {
    // Its place is free; it waits at the front of the queue after the pass.
    readyForNext = 1;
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
    const bool isLast = last_ && last_->id == id;
    auto at = ended_.begin();
    while (!isLast && at != ended_.end() && (*at)->id != id) ++at;
    if (!isLast && at == ended_.end()) return false;
    const TDownload& row = isLast ? *last_ : **at;
    if (row.outcome != TDownload::Outcome::Failed && row.outcome != TDownload::Outcome::Cancelled) return false;
    // Copies, since row refers into the download that the reset or erase below destroys.
    const JobTexts texts = row.texts;
    const std::string key = row.keptPartKey;
    if (isLast)
        last_.reset();
    else
        ended_.erase(at);
    RewriteRows();
    AddWaiting(texts, key);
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
        RemoveKeptBytes(**at);
        ended_.erase(at);
        RewriteRows();
        ++revision_;
        return true;
    }
    // One in progress leaves the rows only when it has ended.
    if (last_ && last_->id == id) {
        RemoveKeptBytes(*last_);
        last_.reset();
        RewriteRows();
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
    // The target index counts places after the erase: moving B down in A, B, C has from 1 and to
    // 2; erasing leaves A, C, and inserting at 2 gives A, C, B.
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
    // MoveWaiting saves the cleared paused flag along with the new order. For a download already
    // at the front it would return false without saving, so that case saves here.
    if (at != waiting_.begin()) {
        MoveWaiting(id, Move::Top);
    } else {
        SaveJournal();
        ++revision_;
    }
    return true;
}
