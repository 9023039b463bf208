#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/EventFd.h"
#include "worker/CurlEasy.h"
#include "worker/HeaderLineCap.h"
#include "worker/RecvSpeed.h"
#include "worker/Redirects.h"
#include "worker/ResponseFacts.h"
#include "worker/TransferSettings.h"

class TBackgroundSync;
class TBodyDigest;
class TSyncThread;

// Told on the worker thread that the body's bytes [0, bytes) are on disk
// (after an fdatasync), with the announced length and the validator of the
// response they came from.
using TSyncedFn = std::function<void(std::uint64_t bytes, std::uint64_t length, const std::string& validator)>;

// Commands posted in `command` and recorded in `step`.
enum : std::int32_t {
    STEP_NONE = 0,
    STEP_DOWNLOAD_HEADER = 1,      // a header-only request
    STEP_DOWNLOAD_DATA_FIRST = 2,  // reset the counters, then a data request
    STEP_DOWNLOAD_DATA = 3,        // a data request resuming at lastByte
};

// Values of `refused`.
enum : std::int32_t {
    REFUSED_NONE = 0,
    REFUSED_MISFIT = 1,  // a response's bytes did not fit the range asked (or its total)
    REFUSED_LENGTH = 2,  // a Content-Length beyond what a file offset holds
    REFUSED_CHANGED = 3,  // a segment's answer was of another version or length
};

// Values of `bodyHeadersIn`.
enum : std::int32_t {
    BODY_HEADERS_NONE = 0,   // no data request has brought its headers yet
    BODY_HEADERS_IN = 1,     // a data request's final response has its headers
    BODY_HEADERS_ENDED = 2,  // a data request ended without them (cut, refused, skipped)
};

// Values of `status`.
enum : std::int32_t {
    CURL_STARTED = 1,     // a request has begun
    CURL_RECEIVING = 2,   // the write callback got bytes in this request
    CURL_TERMINATED = 3,  // the request has ended (performed, failed or skipped)
};

// One download's transfer: its job, its counters and the facts of its
// requests, shared between the GUI thread and the worker loop. libcurl's
// callbacks get it as their user pointer and write only into it.
//
// Every integer field is one atomic word; the byte counters are 64-bit.
// `status` is the loop's publication point: the loop stores
// CURL_TERMINATED last, with release ordering, after every other write of
// the request; the GUI loads it with acquire ordering before it relies on
// the counters, `failed`, `httpCode`, `writeError` or the output file.
// Plain loads and stores of the other words may be relaxed.
//
// The fields under "worker thread only" belong to the loop and the
// callbacks while a request of this record runs; the GUI touches them only
// through SetJob and SetOutput, while the record is idle.
class TTransferRecord {
public:
    TTransferRecord();
    // Virtual so that a record that is the first base of a larger object
    // (the worker's own download) sits at that object's address.
    virtual ~TTransferRecord();
    TTransferRecord(const TTransferRecord&) = delete;
    TTransferRecord& operator=(const TTransferRecord&) = delete;

    // Loads a job (8-bit texts) and clears the counters, the header facts
    // and the output. Only while the record is idle.
    void SetJob(const std::string& url, const std::string& referer, const std::string& cookie);

    // Where data requests store the body: written at its offsets into `fd`
    // (which the GUI owns and keeps open until the download has ended).
    // With `onSynced`, the file is synced every settings.syncEveryBytes or
    // syncEvery, and when a request ends short, and then `onSynced` is told.
    // Only while the record is idle; SetJob clears it.
    void SetOutput(int fd, TSyncedFn onSynced = {});
    // The digests every body write of this record goes into, beside the
    // file (TBodyDigest::Wrote, on the worker thread). Only while the
    // record is idle; SetJob clears it.
    void SetDigest(std::shared_ptr<TBodyDigest> digest) { digest_ = std::move(digest); }
    TBodyDigest* bodyDigest() const { return digest_.get(); }

    // The version (VersionOf: strong ETag, else Last-Modified, else weak
    // ETag) of the body bytes this download keeps: of the response stored
    // from byte 0, or before any is, of the header request's response;
    // empty when it had none. A resume sends it as If-Range (never a weak
    // ETag), and a 206 of another version or total is not appended.
    // Copied under the name lock.
    std::string Validator() const;
    // Sets it for the bytes already on disk when a download resumes from a
    // partial file (GUI thread, only while the record is idle).
    void SetValidator(const std::string& version);

    // Copy of the offered file name, taken under its lock.
    std::string DispositionName() const;
    void SetDispositionName(const std::string& name);

    // The URL that the last followed redirect led to (the last URL of the
    // chain); empty while no redirect was followed in this download. Under
    // the same lock as the disposition name.
    std::string LastUrl() const;
    void SetLastUrl(const std::string& url);

    // Signalled each time the loop has ended a request of this record and
    // put `command` back to STEP_NONE. The loop holds the event for that
    // signal by a share of its own: the record may be freed as soon as its
    // owner has seen STEP_NONE, before the signal.
    TEventFd& RequestEnded() { return *requestEnded_; }
    std::shared_ptr<TEventFd> RequestEndedShare() const { return requestEnded_; }

    // Marks the download cancelled: its running request (and any later one)
    // is aborted; SetJob clears the mark. Any thread; the loop hears it at
    // its next pass (TTransferPort::Cancel also wakes it).
    void MarkCancelled() { cancelRequested_.store(true); }

    std::atomic<std::uint64_t> writeOffset{0};
    std::atomic<std::uint64_t> contentLength{0};
    std::atomic<std::uint64_t> rangeEnd{0};
    std::atomic<std::uint64_t> lastByte{0};
    std::atomic<std::int32_t> failed{0};
    // errno of the body write (or sync) that failed in this download; 0
    // while none did. A failed write ends its request.
    std::atomic<std::int32_t> writeError{0};
    std::string url;
    std::string referer;
    std::string cookie;
    std::atomic<std::int32_t> status{0};
    std::atomic<std::int32_t> httpCode{0};
    std::atomic<std::int32_t> command{STEP_NONE};
    std::atomic<std::int32_t> step{0};
    // libcurl result of the last request (CURLE_OK, 0, when it ended
    // cleanly or none was performed); written before CURL_TERMINATED.
    std::atomic<std::int32_t> lastResult{0};
    // BODY_HEADERS_IN once a data request of this download has its
    // response's headers (a redirect passed on does not count);
    // BODY_HEADERS_ENDED while none has and the last one ended without
    // them, so a later request of the download may still bring them.
    // Stored with release after the request's lines went to the log queue:
    // a GUI that loads it with acquire and then drains the queue has them
    // all. SetJob clears it.
    std::atomic<std::int32_t> bodyHeadersIn{BODY_HEADERS_NONE};
    // Why the worker last refused a response of this download
    // (REFUSED_...); written before CURL_TERMINATED, cleared by SetJob.
    std::atomic<std::int32_t> refused{REFUSED_NONE};
    // 1: a 3xx answer with a Location is followed (at most 10 hops). Set by
    // the GUI while the record is idle, before the header command; SetJob
    // leaves it.
    std::atomic<std::int32_t> followRedirects{0};
    // The most bytes per second this record's requests may receive (0: no
    // limit). Any thread may change it at any time (relaxed: only its own
    // value matters); the loop applies it at each hop's start and to a
    // running request within one pass.
    std::atomic<std::uint64_t> maxRecvSpeed{0};
    // The seconds the last response's Retry-After asked to wait; -1 when
    // it had none. Written before CURL_TERMINATED.
    std::atomic<std::int64_t> retryAfter{-1};

    // A segment of a download fetched over several connections: bytes at
    // or past `segmentEnd` (exclusive; 0: no bound) are not stored, and the
    // request ends cleanly once the bytes received reach it; its responses
    // must be 206 of exactly the range asked, of the download's version and
    // length. The GUI may lower it while the request runs, when another
    // connection takes the rest. Relaxed: an end seen a chunk late costs a
    // few bytes fetched twice by two connections, the same bytes of the same
    // version, never a wrong one.
    std::atomic<std::uint64_t> segmentEnd{0};
    // Set by the GUI: the running request ends cleanly at its next chunk or
    // look, keeping what it stored. Cleared by the GUI before a post.
    std::atomic<bool> segmentStop{false};
    // A pass of the GUI wanted at this time (steady clock, milliseconds
    // since its epoch; 0: none): while a request of this record runs, the
    // loop signals AnyRequestEnded once that time has come and clears it.
    // Relaxed: a wake-up seen a loop pass late is a few milliseconds late.
    std::atomic<std::int64_t> wakeAtMs{0};
    // 1 once a response of this download named a Content-Encoding.
    std::atomic<std::int32_t> contentEncoded{0};
    // The Retry-After seconds of the last response that had one; 0: none.
    std::atomic<std::int32_t> retryAfterSeconds{0};

    // Given to each log line of this record's requests, so the GUI can
    // tell whose it is (0: none). Set while the record is idle.
    std::uint64_t logTag = 0;

    // Time-outs and test hooks of the requests; set before the record's
    // first request.
    TTransferSettings settings;

    // ---- Worker thread only ----

    // Facts of the request in progress.
    struct TRequestState {
        bool headerOnly = false;     // header lines also pass through the write callback
        bool rangeAsked = false;     // a data request that sent a byte range
        bool stopAsked = false;      // the loop is stopping: the request gives up
        bool bodyStarted = false;    // the current response has stored body bytes
        bool lengthRefused = false;  // a Content-Length beyond 63 bits came
        bool bodyRefused = false;    // the current response's body is not stored
        bool segmentReached = false;  // the request ended at its segment's end (or was stopped)
        // Lengths of the current response: its own Content-Length wins over
        // other names that end in Content-Length.
        bool ownLength = false;   // it had a Content-Length line
        bool otherTaken = false;  // another one was taken, over lengthBeforeOther
        std::uint64_t lengthBeforeOther = 0;
        std::string otherTooLarge;  // digits of another one too large, failed at the block's end
        bool buffered = false;       // chunks collect in `pending` before they are written
        std::chrono::steady_clock::time_point pendingSince{};  // the oldest chunk in `pending`
        std::int32_t responseCode = 0;  // code of the last line that began with "HTTP/"
        std::uint64_t askedFrom = 0;    // first byte of the range asked for
        std::optional<TContentRange> contentRange;  // of the current response
        std::string etag, lastModified;  // validators of the current response
        std::optional<std::uint64_t> length;  // the Content-Length it was taken with
        std::string location;  // the absolute Location of a 3xx answer, else empty
        THeaderLineCap headerLog;  // which header lines of the current response are logged
        // The hops of a request that follows redirects; empty otherwise.
        std::optional<TRedirectChain> chain;
        std::uint64_t recvSpeedSet = 0;  // the limit the easy handle has (0: none)
        TRecvBudget recvBudget;          // what it may receive now under that limit
    };

    // When the body was last synced.
    struct TSyncState {
        std::uint64_t syncedTo = 0;  // writeOffset at the last sync
        std::chrono::steady_clock::time_point at{};
    };

    // True when the running request must give up: the download was
    // cancelled or the loop is stopping.
    bool AbortRequested() const;
    // The bytes of a chunk of `n` that a segment may still store (all of
    // them without a segment bound); 0 once it is stopped or its end is
    // reached.
    std::size_t SegmentRoom(std::size_t n) const;
    // True (and noted in the request) when the running data request has
    // reached its segment's end or was stopped: it ends cleanly.
    bool SegmentDone();
    // True while the current response is a redirect that will be followed:
    // its length, name and body are not the download's.
    bool PassingRedirect() const;
    // When bytes are unsynced and a sync is due: hands it to the background
    // sync while a data request runs (if it is free); outside one, or with
    // `force` (no background sync may run then), syncs at once.
    void SyncIfDue(bool force);
    // Syncs the output and tells onSynced that [0, offset) is on disk.
    void SyncTo(std::uint64_t offset);
    // Writes the collected chunks at writeOffset and counts them; false
    // (writeError set) when the write fails.
    bool FlushPending();
    // While a request runs, on every pass of the loop and from libcurl's
    // progress callback: writes chunks that waited long enough and starts
    // a sync that is due, so a body that stalls still gets its bytes
    // counted and on disk in time.
    void KeepUp();
    // Starts the data request's syncs beside it on `helper`, the worker's
    // one sync thread (only with an output and onSynced);
    // EndBackgroundSync waits for the last one.
    void BeginBackgroundSync(TSyncThread& helper);
    void EndBackgroundSync();
    // The running data request's syncs; null outside one.
    TBackgroundSync* backgroundSync() const { return backgroundSync_.get(); }

    // The output, set while idle (SetOutput), used by the record's requests.
    int outputFd() const { return outputFd_; }

    TRequestState request;
    TSyncState sync;
    // Body bytes received but not yet written: libcurl hands over 16 KiB at
    // a time, and a write call per 16 KiB costs more than the copy.
    std::vector<char> pending;
    // The easy handle of the running request: the loop's hands it over at
    // the request's start (made only when it keeps none) and takes it back
    // at its end, and resets it for every hop, so that no handle is made
    // per job.
    TCurlEasy easy;
    // What the easy handle points to while a hop runs.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> extraHeaders{nullptr, &curl_slist_free_all};
    std::string range;

private:
    mutable std::mutex nameLock_;  // guards dispositionName_, validator_, lastUrl_
    std::string dispositionName_;
    std::string validator_;
    std::string lastUrl_;
    int outputFd_ = -1;
    TSyncedFn onSynced_;
    std::shared_ptr<TBodyDigest> digest_;
    std::unique_ptr<TBackgroundSync> backgroundSync_;  // while a data request runs
    // Set by MarkCancelled (any thread), cleared by SetJob while idle.
    std::atomic<bool> cancelRequested_{false};
    std::shared_ptr<TEventFd> requestEnded_ = std::make_shared<TEventFd>();
};
