/*
 * Answers clients that wait for a download through files in a folder. Open takes the server lock,
 * after which Pass does the work: at intervals it has Scan bring watches_ in line with the request
 * files, then it ties each new watch to a download through Find, and writes a state file from
 * StatusOfDownload when something changed. A watch lasts as long as its request file is there and
 * its client's lock is held. The destructor gives up the server lock and the folder.
 */
#include "downloads/JobStatusBoard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "downloads/Download.h"
#include "downloads/DownloadList.h"
#include "downloads/SequencerState.h"

JobStatus StatusOfDownload(const TDownload& download) {
    JobStatus status;
    const TDownloadCounters counters = download.Counters();
    status.bytes = counters.bodyBytes;
    status.total = counters.contentLength;
    const double speed = download.Speed();
    // Converting a negative or NaN double to an unsigned integer is undefined, and both fail this
    // comparison, so they are reported as 0.
    status.speed = speed > 0 ? static_cast<std::uint64_t>(speed) : 0;
    // The queue's keeping first: an outcome stays from an earlier run until
    // the next one's first step clears it.
    if (download.keeping == TDownload::Keeping::Waiting) {
        status.phase = download.paused ? JobPhase::Paused : JobPhase::Waiting;
    } else if (download.keeping == TDownload::Keeping::Running || download.seqState != SEQ_IDLE) {
        status.phase = JobPhase::Running;
    } else if (download.begun && download.outcome == TDownload::Outcome::Finished) {
        status.phase = JobPhase::Finished;
        status.path = download.endPath;
    } else if (download.begun && download.outcome == TDownload::Outcome::Failed) {
        status.phase = JobPhase::Failed;
        status.reason = download.endWords;
    } else if (download.begun && download.outcome == TDownload::Outcome::Cancelled) {
        status.phase = JobPhase::Cancelled;
        status.reason = download.endWords;
    } else {
        status.phase = JobPhase::Waiting;  // dispatched, its first step still to come
    }
    return status;
}

bool TJobStatusBoard::Open(const std::string& slotName) {
    if (!folder_.Open(slotName)) {
        why_ = folder_.why();
        return false;
    }
    // Kept for the board's whole life, so that a second server opening the same slot fails here
    // instead of answering the same requests. The destructor also reads it: without the lock it
    // leaves the folder alone.
    serverLock_ = folder_.HoldLock(StatusFolder::kServerLock);
    if (!serverLock_) {
        why_ = folder_.path() + ": another server holds it";
        return false;
    }
    const char* cancel = std::getenv("HOPVANE_TEST_CANCEL_WATCHED");
    cancelFile_ = cancel ? cancel : "";
    return true;
}

TJobStatusBoard::~TJobStatusBoard() {
    if (!serverLock_) return;
    // The lock's file goes while the lock is still held; released first, it could be taken by
    // another server, whose file would then be removed.
    folder_.Remove(StatusFolder::kServerLock);
    serverLock_.reset();
    // Only an empty folder goes; one that clients still use stays theirs.
    rmdir(folder_.path().c_str());
}

void TJobStatusBoard::Forget(const std::string& stem) const {
    folder_.Remove(stem + StatusFolder::kRequestSuffix);
    folder_.Remove(stem + StatusFolder::kStateSuffix);
    folder_.Remove(stem + StatusFolder::kLockSuffix);
}

void TJobStatusBoard::Scan() {
    const std::string suffix = StatusFolder::kRequestSuffix;
    const std::vector<std::string> names = folder_.Names(suffix);
    // Gone: the client removed its request, or died (its lock went with it).
    std::erase_if(watches_, [&](const Watch& w) {
        const bool listed = std::find(names.begin(), names.end(), w.stem + suffix) != names.end();
        if (listed && folder_.IsLocked(w.stem + StatusFolder::kLockSuffix)) return false;
        // The predicate has a side effect, which is sound because erase_if applies it exactly once
        // to each watch.
        Forget(w.stem);
        return true;
    });
    for (const std::string& name : names) {
        const std::string stem = name.substr(0, name.size() - suffix.size());
        if (std::any_of(watches_.begin(), watches_.end(), [&](const Watch& w) { return w.stem == stem; })) continue;
        // A client must hold its lock before its request file appears, or a scan that falls
        // between the two removes the request.
        if (!folder_.IsLocked(stem + StatusFolder::kLockSuffix)) {
            Forget(stem);
            continue;
        }
        // A request that cannot be read or parsed is not remembered, so each scan tries it again
        // while its client holds the lock.
        const auto text = folder_.Read(name);
        const auto request = text ? ParseWaitRequest(*text) : std::nullopt;
        if (!request) continue;  // not one of ours; its client sees no answer
        Watch watch;
        watch.stem = stem;
        watch.request = *request;
        watches_.push_back(std::move(watch));
    }
}

std::uint64_t TJobStatusBoard::Find(TDownloadList& list, const Watch& watch) const {
    // The client's stamp is set against createdAt, so it must be nanoseconds of the same steady
    // clock, read on the same machine since the same boot.
    const auto posted = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(watch.request.postedNs));
    const TDownload* found = nullptr;
    for (const TDownload* download : list.Rows()) {
        if (download->createdAt <= posted) continue;
        // The oldest fitting download wins, whatever the order of the rows: for a request posted
        // at 6 and rows created at 5, 9 and 7, the 5 is too early, 9 is taken first and 7 then
        // replaces it.
        if (found && download->createdAt >= found->createdAt) continue;
        // Taken by a watch that is here, or by one whose client has already
        // read its end and gone: two clients of the same job must never be
        // given the same download.
        const bool taken = download->answersWaiter ||
                           std::any_of(watches_.begin(), watches_.end(),
                                       [&](const Watch& w) { return w.id == download->id; });
        if (!taken && JobKey(download->texts) == watch.request.jobKey) found = download;
    }
    return found ? found->id : 0;
}

void TJobStatusBoard::CancelForTests(TDownloadList& list, TThreadCurl& worker) {
    struct stat st {};
    if (cancelFile_.empty() || stat(cancelFile_.c_str(), &st) != 0) return;
    bool cancelled = false;
    for (const Watch& w : watches_)
        if (w.id != 0 && !Ended(w.last.phase) && list.Cancel(w.id, worker)) cancelled = true;
    // The file goes only after a cancel has succeeded, so one created before its download is
    // matched still takes effect at a later pass.
    if (cancelled) std::remove(cancelFile_.c_str());
}

void TJobStatusBoard::Pass(TDownloadList& list, TThreadCurl& worker) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastScan_ >= kScanInterval) {
        lastScan_ = now;
        Scan();
    }
    if (watches_.empty()) return;
    CancelForTests(list, worker);
    for (Watch& w : watches_) {
        // An end once written is final: a finished download that is later removed from the list is
        // not rewritten as cancelled.
        if (w.written && Ended(w.last.phase)) continue;
        if (w.id == 0) {
            w.id = Find(list, w);
            if (TDownload* given = w.id != 0 ? list.Find(w.id) : nullptr) given->answersWaiter = true;
        }
        // Until a download is matched no state file is written, and the search is repeated at the
        // next pass.
        if (w.id == 0) continue;
        // Looked up by id at each pass, since a pointer kept from an earlier one could outlive a
        // download removed from the list.
        const TDownload* download = list.Find(w.id);
        JobStatus status;
        if (download) {
            status = StatusOfDownload(*download);
        } else {
            status.phase = JobPhase::Cancelled;
            status.reason = "removed from the list";
        }
        const bool phaseChanged = !w.written || status.phase != w.last.phase;
        const bool figuresMoved =
            status.bytes != w.last.bytes || status.total != w.last.total || status.speed != w.last.speed;
        // A new phase is written at once, moved figures only after kFigureInterval. Figures held
        // back are not lost, because they are compared with the last ones written, not the last
        // ones seen.
        if (!phaseChanged && !(figuresMoved && now - w.writtenAt >= kFigureInterval)) continue;
        // A write that fails is tried again at the next pass.
        if (!folder_.Write(w.stem + StatusFolder::kStateSuffix, FormatJobStatus(status))) continue;
        w.written = true;
        w.last = status;
        w.writtenAt = now;
    }
}
