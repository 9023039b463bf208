#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "downloads/DownloadChecksum.h"
#include "downloads/DownloadHooks.h"
#include "downloads/DownloadJob.h"
#include "downloads/FailureWords.h"
#include "downloads/RetryPolicy.h"
#include "downloads/SequencerState.h"
#include "downloads/SpeedMeter.h"
#include "handoff/JobRecord.h"
#include "storage/ResumeRecord.h"
#include "segments/RangeSet.h"

class TBodyDigest;
class TFinishAside;
class TPartialFile;
class TRangeJournal;
class TSegmentRun;
class TThreadCurl;
class TTransferRecord;
struct TTransferSettings;

// A download's counters as its transfer record holds them, read once.
struct TDownloadCounters {
    std::uint64_t contentLength = 0;  // announced (0: none), or the body's length once ended cleanly
    std::uint64_t lastByte = 0;       // bytes counted by the last request (header text before any data request)
    std::uint64_t bodyBytes = 0;      // body bytes on disk so far; 0 before the first data request
    std::int32_t httpCode = 0;
    int lastResult = 0;  // libcurl's result of the last request
};

// One download: the job fixed at its first step, where the sequencer is,
// what it knows about its data requests, its partial file and resume
// record, its speed meter and how it ended. It runs the sequencer's states
// (a small state machine started by the Download button and advanced by
// passes) and says its log lines through its hooks. Nothing of it is a
// widget; the window shows what it says. GUI thread only.
class TDownload {
public:
    TDownload();
    ~TDownload();
    TDownload(const TDownload&) = delete;
    TDownload& operator=(const TDownload&) = delete;

    TDownloadHooks hooks;
    TDownloadJob job;
    // Its number in its list, from 1; 0 for one made outside a list. The
    // worker's log lines of its requests carry it as their tag.
    std::uint64_t id = 0;
    // Where the download stands in the queue's keeping: waiting in the
    // queue, handed to the Download button, from its first step to its end
    // (kept in the journal as the running job), or none of these.
    enum class Keeping { None, Waiting, Dispatched, Running };
    Keeping keeping = Keeping::None;
    // The texts the journal keeps for it: those it was queued with, or for
    // a job typed into the window, those its first step fixed.
    JobTexts texts;
    std::int32_t seqState = SEQ_IDLE;
    DataWatch dataWatch;

    // The partial file from the first data request to the finish; shared
    // with the worker's sync reports.
    std::shared_ptr<TPartialFile> partialFile;
    // A body published while the journal still held the job: its record
    // stays until the job is out of the journal, so that a crash between
    // finishes the job from the disk.
    std::shared_ptr<TPartialFile> publishedPartial;
    // The key of an unguessable partial-file name (a folder others can
    // write), kept in the journal with the job.
    std::string partKey;

    // Automatic retries: what its list allows, the try that runs now (1 for
    // the first) and, while it waits for the next, when that begins.
    const TRetrySettings* retrySettings = nullptr;
    int tryNumber = 1;
    std::chrono::steady_clock::time_point retryAt{};
    // While it waits for its next try: how long until it begins.
    std::chrono::milliseconds RetryLeft() const;
    // The tries it may have in all (1 without retries).
    int Tries() const { return 1 + (retrySettings ? retrySettings->retries : 0); }
    // A fresh link ("Change link..."): `partUrl` is the URL its partial file
    // and record were made for when the job's URL is another one now (empty:
    // the job's own); while `linkChanged`, its next data request keeps the
    // bytes on disk only when the new answer names the same length (and
    // version, where both have one).
    std::string partUrl;
    bool linkChanged = false;
    // A failed download whose bytes stayed on disk for a fresh link or a
    // retry: the key of its partial file's names (empty in a folder of the
    // user's own, where the names come from the URL).
    bool bytesKept = false;
    std::string keptPartKey;
    // Its share of the speed limit (bytes per second, 0: none), on its
    // transfer record, or split among its connections when it runs over
    // several (DownloadListSpeed.cpp).
    void ApplySpeedShare(std::uint64_t bytesPerSecond);
    // Its own speed limit in bytes per second (0: none), set from its row;
    // the list shares the global limit within it.
    std::uint64_t speedLimit = 0;
    bool cancelPending = false;  // Cancel was pressed; the request is still ending
    bool pausePending = false;   // Pause was asked; the request is still ending
    // Paused by the user: it waits in the queue but is not dispatched until
    // resumed; its partial file and record stay for the resume.
    bool paused = false;
    bool cancelled = false;      // the download ending now was cancelled
    bool finishWrote = false;    // the finish published the file
    std::string keptBodyPath;    // the finish could not publish: where the whole body stays
    // What the sequencer and the output learned of why the download
    // failed; the transfer record's facts join them at its end.
    TFailureFacts failure;
    // How it ended, once it has: the words say why it failed ("HTTP 404
    // Not Found", "cancelled", "the body is kept in PATH"); the path and
    // size are those of the published file.
    enum class Outcome { None, Finished, Failed, Cancelled };
    Outcome outcome = Outcome::None;
    std::string endWords;
    std::string endPath;
    std::uint64_t endSize = 0;
    std::int64_t endedAt = 0;  // seconds since the epoch
    // Its body's digests and the verdict of a check against one.
    TDownloadChecksum checksum;
    // True from its first step on: it is a download of the list's, not one
    // only made ready for the Download button.
    bool begun = false;
    // When it was made: a waiting client names its job by its texts and the
    // moment of its post (TJobStatusBoard).
    std::chrono::steady_clock::time_point createdAt = std::chrono::steady_clock::now();
    // A waiting client ("hopvane --wait") has been given this download: no
    // other one may be, even once that client has gone.
    bool answersWaiter = false;

    // Its own log: its lines and the worker's lines of its requests, the
    // newest kMaxOwnLogLines.
    static constexpr std::size_t kMaxOwnLogLines = 2000;
    const std::deque<std::string>& OwnLog() const { return ownLog_; }
    void NoteLogLine(const std::string& line);
    // What is known of why it failed: the sequencer's and the output's facts
    // with its transfer record's.
    TFailureFacts FailureFacts() const;
    // Lets go of its transfer record once it has ended (its counters stay
    // as they were); a record a request still holds is kept.
    void ReleaseRecord();

    // The worker's bodyHeadersIn (BODY_HEADERS_...) as the pass read it
    // before its log drain, so the lines it stands for are in the log.
    std::int32_t bodyHeadersDrained = 0;

    // One pass of the sequencer: steps from state to state while the next
    // can act now. False: the pass ends without the status line (an
    // over-long body is being cut). `*finished` is set when the download
    // ended in this pass.
    bool Advance(TThreadCurl& worker, bool* finished);
    // Cancel: aborts the running request; the download ends as a failed
    // one (its partial file removed) once the request has ended.
    void Cancel(TThreadCurl& worker);
    // Pause: aborts the running request; once it has ended the download
    // leaves its partial file and record as they are (for a resume with a
    // range from the bytes on disk) and tells its `paused` hook.
    void Pause(TThreadCurl& worker);
    // True while a request or a step of it runs (it can be paused).
    bool Running() const;
    // The finish of the body, once the worker has left the file: published
    // whole under the job's name, or kept where it is when it cannot be,
    // or removed after a failure. True when it was published or kept (the
    // settings are then saved); false after a failure or before the worker
    // has left the file.
    bool Finish();

    // Derives the output name from the server's offer, the URL (the last
    // one after redirects) and the comment, logs how, and stores it in the
    // job: the name serves this download only.
    void DeriveName();

    // Clears what an earlier download left: the outcome, the failure's
    // facts, the cancel and the meter. At the first step.
    void Started();
    // The counters of this download's requests (all 0 before its first).
    TDownloadCounters Counters() const;

    // The transfer record of this download's requests: their counters and
    // facts, posted to the worker loop. Made at its first use (a waiting
    // download has none), with `recordSettings` when they are set.
    TTransferRecord& Record();
    const TTransferRecord* RecordIfMade() const { return record_.get(); }
    const TTransferSettings* recordSettings = nullptr;
    // The most connections it may fetch its body over (the list's
    // setting; unset or 1: one, as always).
    const int* maxConnections = nullptr;
    // Where the finish's file work runs while the pass goes on, with more
    // than one download at once (`downloadsAtOnce`, the list's setting);
    // unset, or one at a time: within the pass, as always.
    TFinishAside* finishAside = nullptr;
    const int* downloadsAtOnce = nullptr;
    // The connections its body is fetched over now (0 while none runs).
    int Connections() const;
    // A speed sample of the body bytes at `nowMs`; returns the rate in
    // bytes per second over the meter's window (0: not known yet).
    double SampleSpeed(std::int64_t nowMs, std::uint64_t bodyBytes);
    // The rate the samples so far give, without taking one (0: not known).
    double Speed() const { return meter_.BytesPerSecond(); }

private:
    bool StateStep(TTransferRecord& w);  // one state's step
    void WaitHeaderStep(TTransferRecord& w);
    // Opens the output and posts the first data request (a resume when the
    // job's partial file has bytes to keep); ends the download when the
    // output cannot be had.
    void PostFirstData(TTransferRecord& w);
    bool OpenOutput(TTransferRecord& w, std::uint64_t* resumeFrom);
    void DataCheck(TTransferRecord& w);
    bool WatchDataStep(TTransferRecord& w);
    void FinishStep(TTransferRecord& w);
    // While the first data request runs: splits the body over several
    // connections once the server has shown it can (or says once why not).
    void ConsiderSegments(TTransferRecord& w);
    // While the split is still to be decided, asks the worker for the pass
    // that decides it soon, rather than at the next tick.
    void WantSegmentsLook(TTransferRecord& w);
    // A pass of a download fetched in segments.
    bool SegmentStep(TTransferRecord& w);
    // When the first request of a body resumed from ranges on disk ended
    // before its segments began: the ranges are let go (true).
    bool DropResumedRanges(TTransferRecord& w);
    // At the end of a failed try (DownloadRetry.cpp): true when the
    // download waits for another instead of ending; its partial file stays.
    bool WaitForRetry(TTransferRecord& w);
    // Before a retry: the record counts no bytes of an error answer's page.
    void KeepOnlyBodyBytes(TTransferRecord& w);
    // A fresh link's run (DownloadLink.cpp): the record it finds, as the
    // new link's answer lets it be kept (its version the new one), or with
    // no bytes to keep (said why); nullopt when no fresh link was given.
    std::optional<TResumeRecord> ForFreshLink(const TResumeRecord& found, std::uint64_t length,
                                              const std::string& version);
    // A try failed by the server's answer (an expired link's 403, say)
    // after bytes came: they stay on disk, closed, for "Change link..." or
    // Retry (true); false for any other failure.
    bool KeepsBytesForAFreshLink(TTransferRecord& w, TPartialFile& partial);
    // SEQ_RETRY_WAIT: once the wait is over, the next try begins with a
    // header request; its data goes on from the bytes on disk.
    void RetryWaitStep(TTransferRecord& w);
    // False while a cancelled or paused request is still ending: the pass
    // waits.
    bool CancelStep(TTransferRecord& w);
    // SEQ_STEP1: false (logged, the download ended as failed, no request
    // made) when the job's URL has a scheme other than http or https, or
    // its Ref or Cookie text could not go out as one header line.
    bool StartsWithHttpUrl();
    bool StartsWithSafeHeaders();
    void RefuseAtFirstStep(const std::string& line);
    // Fills in the outcome at the end, before the `ended` hook.
    void NoteOutcome(const std::string& refusal);
    void Log(const std::string& line);
    void LogBoth(const std::string& line);  // to the log and to standard error
    std::chrono::steady_clock::time_point Now() const;

    // The body's digests, after the last request; checks the job's own
    // checksum against them.
    void JudgeDigests(TDownloadChecksum::TDigests digests, std::uint64_t readBack);

    // The finish in its parts (DownloadOutput.cpp). TakeBody: the partial
    // file of a body that is to be published (nullptr when the download
    // failed: then it is ended here). PrepareFinish: that body's work, the
    // folder noted and the name fitted to the file system. ConcludeFinish:
    // the work's outcome, logged and noted.
    struct TFinishWork;
    std::shared_ptr<TPartialFile> TakeBody();
    std::shared_ptr<TFinishWork> PrepareFinish();
    bool ConcludeFinish(TFinishWork& work);
    // With finishAside: posts the finish's work there (true); false when
    // the finish runs within the pass.
    bool StartFinishAside();
    bool FinishAsideEnded() const;
    // The finish's work while it runs aside; Finish takes its outcome.
    std::shared_ptr<TFinishWork> finishWork_;

    TSpeedMeter meter_;
    // The digests of the body being written, from its output's opening to
    // the finish; shared with the worker's writes.
    std::shared_ptr<TBodyDigest> bodyDigest_;
    std::unique_ptr<TTransferRecord> record_;
    // The resume record's writer while data requests run.
    std::shared_ptr<TRangeJournal> journal_;
    // The connections beyond the first, while the body is fetched in segments.
    std::unique_ptr<TSegmentRun> segments_;
    bool segmentsDecided_ = false;  // split, or said why not: this download asks no more
    // The ranges an earlier run fetched in segments left on disk, when
    // they are kept: only the others are fetched.
    TRangeSet resumeRanges_;
    TDownloadCounters lastCounters_;  // kept when the record is let go
    std::deque<std::string> ownLog_;
    TThreadCurl* worker_ = nullptr;  // the worker of the pass that runs now
};
