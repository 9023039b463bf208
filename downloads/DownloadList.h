#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloads/Download.h"
#include "downloads/DownloadHooks.h"
#include "downloads/FinishAside.h"
#include "handoff/JobRecord.h"
#include "queue/EndedRows.h"
#include "queue/JournalTail.h"
#include "worker/TransferSettings.h"

class JournalLock;
class TJobStatusBoard;
class TThreadCurl;

// Every download of a server in queue order: the one in progress (or the
// last one, once it has ended) and the waiting ones behind it. The list
// takes jobs in from the slot and from the window, hands the first waiting
// one to whoever starts downloads (first in, first out; at most
// `maxRunning` at a time), and keeps the queue journal, the file from which
// a restart takes back what was not finished. No widget; GUI thread only.
class TDownloadList {
public:
    TDownloadList();
    ~TDownloadList();
    TDownloadList(const TDownloadList&) = delete;
    TDownloadList& operator=(const TDownloadList&) = delete;

    // The list's own log lines (8-bit): intake, journal, errors.
    std::function<void(const std::string& line)> log;
    // The hooks of every download, those made from now on too (the list
    // answers those of the queue's keeping itself).
    void SetDownloadHooks(const TDownloadHooks& hooks);

    // The time-outs and test hooks every download's transfer record starts
    // with.
    TTransferSettings transferSettings;

    // How many downloads may run at once (1 to 10).
    int maxRunning = 1;
    // How many connections one download may use (1 to 16; 1: one, as always).
    int maxConnections = 1;
    // The speed limit of every download together, bytes per second (0:
    // none); shared among those in progress at every pass
    // (DownloadListSpeed.cpp).
    std::uint64_t maxSpeed = 0;
    // Tries after a failed one that may pass (the "retries" setting, 0 to
    // kMostRetries), and the first wait; every download reads them.
    TRetrySettings retrySettings{0, FirstRetryWaitSetting()};
    // 1 while fewer than maxRunning downloads are in progress (with one at
    // a time: while none is): the next job may be dispatched.
    int readyForNext = 1;
    // 8-bit: the output folder last used.
    std::string lastFolder;
    // 1 when the last dispatched job carried a folder of its own.
    int folderFromJob = 0;

    // The download whose step runs now; else the first in progress (or
    // the one the Download button starts next); else the last one, idle,
    // once it has ended; never null. What the window's fields, status line,
    // progress column and Cancel are about.
    TDownload& Current();
    const TDownload& Current() const;
    // Downloads dispatched or in progress, at most maxRunning; of them
    // those that have taken their first step.
    std::size_t ActiveCount() const { return active_.size(); }
    std::size_t BegunCount() const;
    // One pass of every download in progress, in dispatch order (each
    // Current() while it steps); then the ended ones become rows and the
    // paused ones wait at the front of the queue. False: the pass ends
    // without the status line (an over-long body is being cut).
    bool Advance(TThreadCurl& worker, bool* finished);
    // Before the pass's log drain: each download in progress notes whether
    // its data request's headers are in (they are in the log after the
    // drain, so its naming may follow them).
    void NoteBodyHeadersBeforeDrain();
    // A speed sample of every download in progress at `nowMs`.
    void SampleSpeeds(std::int64_t nowMs);
    // Only the last one dispatched, so its first step fixes its job from
    // the fields before the next dispatch fills them anew.
    void AdvanceLast(TThreadCurl& worker);
    // Moves the downloads that have ended (begun, now idle) or paused out
    // of the active ones: to the rows, or to the front of the queue.
    void Retire();

    // ---- The queue ----
    std::size_t WaitingCount() const { return waiting_.size(); }
    // The waiting jobs' texts, first first.
    std::vector<JobTexts> WaitingJobs() const;
    const JobTexts& WaitingJob(std::size_t index) const { return waiting_[index]->texts; }
    std::uint64_t WaitingId(std::size_t index) const { return waiting_[index]->id; }
    // Puts a job at the end of the queue (`partKey`: its partial file's
    // name key, from the journal).
    void AddWaiting(const JobTexts& job, const std::string& partKey = std::string());
    // The queue's share of a pass: publishes its length in the slot, puts
    // the next job taken in at the end of the queue with its log lines
    // (taking a posted one in first when the watcher has not), and frees a
    // claim that a dead process left (DownloadListIntake.cpp).
    void TakeIn();
    // Any thread (the slot watcher's): takes a posted job into the inbox,
    // on disk in the journal before the slot is freed; sets *tookIn.
    // Returns the slot's state word after it.
    std::int32_t IntakeFromSlot(bool* tookIn);
    // Jobs taken in that TakeIn has not put into the queue yet.
    bool IntakePending() const;
    // The first waiting job becomes the current download, for the Download
    // button to start; its texts are returned. Only while jobs wait.
    const JobTexts& Dispatch();
    // The Download button: starts the dispatched job, or a new download of
    // what the window's fields hold (fixed at its first step).
    void Start();

    // ---- The rows ----
    // Every download a row shows, in the list's order: the ended ones (the
    // newest maxEndedRows, oldest first), those in progress, then the
    // waiting ones.
    std::vector<const TDownload*> Rows() const;
    std::size_t maxEndedRows = 1000;
    std::size_t EndedCount() const { return ended_.size(); }
    // Counts changes of the rows' set or order (not of their counters).
    std::uint64_t Revision() const { return revision_; }
    // Between two changes of Revision() only the last ended row and those
    // in progress change as passes run; a waiting row changes only with
    // Revision(). An ended row that changes otherwise (a checksum check's
    // verdict) is told here, so that a view reads every row again.
    void NoteRowTouched() { ++touches_; }
    std::uint64_t TouchCount() const { return touches_; }
    // The download with this id among the rows, or null.
    TDownload* Find(std::uint64_t id);
    // A line of the worker's log with its record's tag: kept in the own log
    // of the download it belongs to.
    void NoteWorkerLine(std::uint64_t tag, const std::string& line);

    // ---- What the user does to a row (false: nothing to do for it) ----
    // Pause: a running download ends its request and keeps its bytes (it
    // comes to the front of the queue, paused, once the request has ended:
    // NotePaused); a waiting one is held where it is.
    bool Pause(std::uint64_t id, TThreadCurl& worker);
    // The current download's paused request has ended (its `paused` hook);
    // it goes to the front of the queue at the end of the pass.
    void NotePaused();
    // Cancel: a running download ends its request and then ends as
    // cancelled (its partial file removed); a waiting or paused one leaves
    // the queue (its partial file stays for a later job of the same URL).
    bool Cancel(std::uint64_t id, TThreadCurl& worker);
    // Resume: a paused download waits its turn again; its next run goes on
    // from the bytes on disk.
    bool Resume(std::uint64_t id);
    // Retry: a failed or cancelled download is queued again at the end.
    bool Retry(std::uint64_t id);
    // Remove: a waiting, paused or ended row leaves the list; the file
    // stays. A running one must be cancelled first.
    bool Remove(std::uint64_t id);
    enum class Move { Up, Down, Top, Bottom };
    // Moves a waiting download within the queue.
    bool MoveWaiting(std::uint64_t id, Move where);
    // Start now: to the front of the queue (resumed when paused); it starts
    // as soon as a download may.
    bool StartNow(std::uint64_t id);
    // Change link: a paused download, or a failed one (queued again at the
    // end), takes `url` for the same file; its next run goes on from the
    // bytes on disk when the new answer names their length (and version,
    // where both have one). False for any other row or a URL that is no
    // http(s) URL or too long for the journal (DownloadListLink.cpp).
    bool ChangeLink(std::uint64_t id, const std::string& url);
    // A download's own speed limit (0: none), from its next pass on.
    bool SetSpeedLimit(std::uint64_t id, std::uint64_t bytesPerSecond);
    // Gives each download in progress its share of maxSpeed within its own
    // limit; at the end of every pass, so a share follows downloads that
    // start and end.
    void BalanceSpeeds();
    // Whether a waiting download may be dispatched now (not paused).
    bool HasDispatchable() const;

    // A dispatched job waits for the Download button to start it.
    bool AwaitsClick() const;

    // Downloads not finished: the one in progress and the waiting ones.
    int Unfinished() const;
    // From the window's close on: no journal write, no job kept.
    void Close();
    bool Closed() const { return closed_; }

    // ---- The ended rows kept across runs (DownloadListRows.cpp) ----
    // Where they live; only a server that keeps the journal keeps them.
    std::string rowsPath;
    // Puts the rows of earlier runs before any ended in this one (the
    // newest maxEndedRows); a file grown past them or damaged is rewritten.
    void RestoreRows();

    // ---- Waiting clients, "hopvane --wait" (DownloadListStatus.cpp) ----
    // From now on, tells each waiting client how its job stands through the
    // status folder of the slot named `slotName`, at the end of every
    // Advance. False (said on standard error) when that folder cannot be had.
    bool OpenStatusBoard(const std::string& slotName);

    // ---- The queue journal (DownloadListJournal.cpp) ----
    // Where it lives; only a server keeps one.
    std::string journalPath;
    // Takes the journal's lock; false (said on standard error and in the
    // log) when another server keeps it: this one then keeps none. With the
    // lock, temporaries a crash left beside `leftovers` (and the journal)
    // are removed.
    bool TakeJournal(const std::vector<std::string>& leftovers);
    // Lets the next server have the journal; this one writes it no more.
    void ReleaseJournal();
    // Puts the journal's jobs before any taken in since.
    void Restore();
    // Writes the queue as it stands (and the jobs taken in behind it).
    void SaveJournal();
    // The current download has fixed its job (its first step) / has ended.
    void NoteDownloadStarted();
    void NoteDownloadEnded();
    // Writes the journal when a finish of this pass left it to the pass's
    // end (several at once).
    void SaveDueJournal();
    // A download's partial file has its name key: a resume needs it.
    void NotePartKey(TDownload& download, const std::string& key);
    bool JournalHolds(const TDownload& download) const;  // a journal is kept, and holds the download
    bool JournalUpToDate() const;         // no journal is kept, or it stands as the queue is
    // The journal was among the files whose replace did not become durable.
    void NoteJournalUnsynced();
    // The hook of the same name: the record goes now, or after the write
    // SaveDueJournal makes.
    void RecordAfterJournal(std::shared_ptr<TPartialFile> partial);
    // Signalled each time a finish's file work that ran aside has ended:
    // the download waits for a pass to take its outcome.
    TEventFd& FinishedAside() { return finishAside_.Done(); }

private:
    std::unique_ptr<TDownload> NewDownload();

    // `download` joins the rows as the last one ended.
    void KeepEnded(std::unique_ptr<TDownload> download);
    // The rows file follows: the rows of downloads that ended, appended
    // in one write, or the rows as they stand.
    void AppendRows(const std::vector<EndedRow>& rows);
    static EndedRow RowOf(const TDownload& download);
    void RewriteRows();
    bool InProgress(const TDownload& download) const;
    void ApplyHooks(TDownload& download);
    // The bytes a failed row kept for a fresh link go with the row, unless
    // another download of the same file may use them.
    void RemoveKeptBytes(const TDownload& row);
    // The place of the waiting download with this id, or end().
    std::deque<std::unique_ptr<TDownload>>::iterator FindWaiting(std::uint64_t id);
    void Log(const std::string& line) const;
    bool KeepsJournal() const;
    // Writes `bytes` as the journal (intakeLock_ held); false, and the
    // error noted, when that failed.
    bool WriteJournalLocked(const std::string& bytes);

    TDownloadHooks downloadHooks_;
    // Current() while nothing is in progress and nothing has ended.
    std::unique_ptr<TDownload> idle_;
    std::deque<std::unique_ptr<TDownload>> active_;  // dispatched or in progress, in dispatch order
    std::unique_ptr<TDownload> last_;                // the last one that ended
    TDownload* focus_ = nullptr;                     // the one whose step runs now
    std::deque<std::unique_ptr<TDownload>> waiting_;
    std::deque<std::unique_ptr<TDownload>> ended_;
    std::uint64_t lastId_ = 0;
    std::size_t rowsInFile_ = 0;  // records in the rows file, sound ones
    std::uint64_t revision_ = 0;
    std::uint64_t touches_ = 0;
    bool closed_ = false;
    std::atomic<bool> journalFailing_{false};  // the last journal write failed
    // The intake's lock: the slot's record and state while a job is taken
    // in or the slot repaired, the inbox, journal_ and every journal write.
    mutable std::mutex intakeLock_;
    std::deque<JobTexts> inbox_;  // taken in, not yet queued
    TJournalTail journalTail_;    // what the journal's file holds: the queue, then the inbox
    bool journalErrorUnsaid_ = false;  // a failure of the intake's write, for the log
    // GUI thread: a finish left the journal's write to the pass's end; the
    // records of bodies published meanwhile go once it is written.
    bool journalDue_ = false;
    std::vector<std::shared_ptr<TPartialFile>> recordsAfterJournal_;
    std::unique_ptr<JournalLock> journalLock_;  // held while this server keeps the journal
    bool journalRefused_ = false;               // another server keeps it: none here
    std::unique_ptr<TJobStatusBoard> statusBoard_;  // while this server answers waiting clients
    // The finishes' file work with several at once; last, so that what it
    // still runs ends before anything else of the list goes.
    TFinishAside finishAside_;
};
