#pragma once
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/EventFd.h"
#include "worker/HeaderLineCap.h"
#include "base/Thread.h"
#include "worker/ResponseFacts.h"
#include "worker/TransferSettings.h"

struct THeaderPatterns;
class TBackgroundSync;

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
};

// Values of `status`.
enum : std::int32_t {
    CURL_STARTED = 1,     // a request has begun
    CURL_RECEIVING = 2,   // the write callback got bytes in this request
    CURL_TERMINATED = 3,  // the request has ended (performed, failed or skipped)
};

// The worker thread and its record, shared with the GUI thread.
//
// Every integer field is one atomic word; the byte counters are 64-bit.
// `status` is the worker's publication point: the worker stores
// CURL_TERMINATED last, with release ordering, after every other write of
// the request; the GUI loads it with acquire ordering before it relies on
// the counters, `failed`, `httpCode`, `writeError` or the output file.
// Plain loads and stores of the other words may be relaxed.
class TThreadCurl : public TThread {
public:
    explicit TThreadCurl(bool CreateSuspended);
    ~TThreadCurl() override;

    // Loads a job (8-bit texts) and clears the counters, the header facts
    // and the output. Only while the worker is idle.
    void SetJob(const std::string& url, const std::string& referer, const std::string& cookie);

    // Where data requests store the body: written at its offsets into `fd`
    // (which the GUI owns and keeps open until the download has ended).
    // With `onSynced`, the file is synced every settings.syncEveryBytes or
    // syncEvery, and when a request ends short, and then `onSynced` is told.
    // Only while the worker is idle; SetJob clears it.
    void SetOutput(int fd, TSyncedFn onSynced = {});

    // The version (VersionOf: strong ETag, else Last-Modified, else weak
    // ETag) of the body bytes this download keeps: of the response stored
    // from byte 0, or before any is, of the header request's response;
    // empty when it had none. A resume sends it as If-Range (never a weak
    // ETag), and a 206 of another version or total is not appended.
    // Copied under the name lock.
    std::string Validator() const;
    // Sets it for the bytes already on disk when a download resumes from a
    // partial file (GUI thread, only while the worker is idle).
    void SetValidator(const std::string& version);

    // Asks the loop to end; a running request is aborted within a fraction
    // of a second. Then WaitFor(ms) joins the thread. A stop before the
    // first Resume keeps the loop from ever running a pass.
    void Stop();

    // Aborts the running request of the current download (and any later one
    // of it) within a fraction of a second; the loop goes on. The next
    // SetJob clears it.
    void CancelDownload();

    // Posts a request command (GUI thread, only while `command` reads
    // STEP_NONE) and wakes the loop, which takes it at once. A command
    // stored straight into `command` is still taken, at the loop's next look
    // (kCommandLookMs).
    void PostCommand(std::int32_t cmd);

    // Signalled each time the loop has ended a request and put `command`
    // back to STEP_NONE, so the GUI can go on at once instead of at its
    // next tick. The descriptor lives as long as this object.
    TEventFd& RequestEnded() { return requestEnded_; }

    // Longest wait of the idle loop between two looks at `command` and
    // `running`: a command or a stop written straight into the record
    // (without PostCommand or Stop) is still seen this soon.
    static constexpr unsigned kCommandLookMs = 100;

    // Copy of dispositionName, taken under its lock.
    std::string DispositionName() const;
    void SetDispositionName(const std::string& name);

    // The URL that the last followed redirect led to (the last URL of the
    // chain); empty while no redirect was followed in this download. Under
    // the same lock as dispositionName.
    std::string LastUrl() const;

    // One blocking request (header-only when headerOnly > 0); returns the
    // libcurl result, 0 when none was performed. Worker thread only.
    int RunTransfer(std::int32_t headerOnly);

    std::atomic<std::int32_t> running{0};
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
    // 1 once a data request of this download has its response's headers
    // (a redirect passed on does not count) or has ended. Stored with
    // release after those header lines went to the log queue: a GUI that
    // loads 1 with acquire and then drains the queue has them all. SetJob
    // clears it.
    std::atomic<std::int32_t> bodyHeadersIn{0};
    // Why the worker last refused a response of this download
    // (REFUSED_...); written before CURL_TERMINATED, cleared by SetJob.
    std::atomic<std::int32_t> refused{REFUSED_NONE};
    // 1: a 3xx answer with a Location is followed (at most 10 hops). Set by
    // the GUI while the worker is idle, before the header command; SetJob
    // leaves it.
    std::atomic<std::int32_t> followRedirects{0};

    // Time-outs and test hooks of the requests; set before the first Resume.
    TTransferSettings settings;

protected:
    void Execute() override;

private:
    friend std::size_t HeaderCallback(char* line, std::size_t size, std::size_t count, void* record);
    friend std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* record);
    friend int ProgressCallback(void* record, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    friend class TBodyStore;
    friend void TakeStorageFacts(TThreadCurl& worker, std::string_view line);

    // Facts of the request in progress; worker thread only.
    struct TRequestState {
        bool headerOnly = false;     // header lines also pass through the write callback
        bool rangeAsked = false;     // a data request that sent a byte range
        bool runningAtStart = false;  // `running` was set when the request began
        bool bodyStarted = false;    // the current response has stored body bytes
        bool lengthRefused = false;  // a Content-Length beyond 63 bits came
        bool bodyRefused = false;    // the current response's body is not stored
        // Lengths of the current response: its own Content-Length wins over
        // other names that end in Content-Length.
        bool ownLength = false;   // it had a Content-Length line
        bool otherTaken = false;  // another one was taken, over lengthBeforeOther
        std::uint64_t lengthBeforeOther = 0;
        std::string otherTooLarge;  // digits of another one too large, failed at the block's end
        bool buffered = false;       // chunks collect in pending_ before they are written
        std::chrono::steady_clock::time_point pendingSince{};  // the oldest chunk in pending_
        std::int32_t responseCode = 0;  // code of the last line that began with "HTTP/"
        std::uint64_t askedFrom = 0;    // first byte of the range asked for
        std::optional<TContentRange> contentRange;  // of the current response
        std::string etag, lastModified;  // validators of the current response
        std::optional<std::uint64_t> length;  // the Content-Length it was taken with
        std::string location;  // the absolute Location of a 3xx answer, else empty
        THeaderLineCap headerLog;  // which header lines of the current response are logged
    };

    // When the body was last synced, worker thread only.
    struct TSyncState {
        std::uint64_t syncedTo = 0;  // writeOffset at the last sync
        std::chrono::steady_clock::time_point at{};
    };

    // When bytes are unsynced and a sync is due: hands it to the request's
    // background sync (if it is free); outside a request, or with `force`
    // (no background sync may run then), syncs at once. Worker thread only.
    void SyncIfDue(bool force);
    // Syncs the output and tells onSynced that [0, offset) is on disk.
    void SyncTo(std::uint64_t offset);
    // Writes the collected chunks at writeOffset and counts them; false
    // (writeError set) when the write fails. Worker thread only.
    bool FlushPending();

    // True when the running request must give up: a stop was asked for.
    bool AbortRequested() const;
    // True while the current response is a redirect that will be followed:
    // its length, name and body are not the download's.
    bool PassingRedirect() const;
    // One request of RunTransfer (one hop of a redirect chain) on `url`.
    int RunHop(const std::string& url, bool credentials, std::int32_t headerOnly, bool firstHop);
    void SetLastUrl(const std::string& url);
    // Blocks until a request command or a stop is posted, at most
    // kCommandLookMs.
    void WaitForCommand();

    mutable std::mutex nameLock_;  // guards dispositionName_, validator_, lastUrl_
    std::string dispositionName_;
    std::string validator_;
    std::string lastUrl_;
    // The output, set while idle (SetOutput), used by the worker's requests.
    int outputFd_ = -1;
    TSyncedFn onSynced_;
    TSyncState sync_;
    // Body bytes received but not yet written: libcurl hands over 16 KiB at
    // a time, and a write call per 16 KiB costs more than the copy.
    std::vector<char> pending_;
    // The running data request's syncs; null outside one.
    std::unique_ptr<TBackgroundSync> backgroundSync_;
    std::unique_ptr<THeaderPatterns> patterns_;
    TRequestState request_;
    // Set by Stop(); seq_cst so that Execute's own store of running=1 cannot
    // hide a stop that came first.
    std::atomic<bool> stopRequested_{false};
    // Set by CancelDownload (GUI), cleared by SetJob while the worker is idle.
    std::atomic<bool> cancelRequested_{false};
    // PostCommand and Stop change `command` or the stop under this lock and
    // then notify, so the loop cannot test its condition, miss the change
    // and sleep through it.
    std::mutex commandLock_;
    std::condition_variable commandPosted_;
    TEventFd requestEnded_;
};
