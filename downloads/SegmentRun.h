#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "segments/ConnectionGrowth.h"
#include "segments/RangeSet.h"
#include "segments/SegmentSplit.h"
#include "worker/TransferSettings.h"

class TBodyDigest;
class TRangeJournal;
class TTransferPort;
class TTransferRecord;

// What a download's segments start from, once its first connection has
// shown that the server honours ranges.
struct TSegmentStart {
    // Where every segment asks: the job's URL, or the final URL of the
    // first request when redirects were followed; the job's referer and
    // cookie, empty when that URL is not at the job's origin.
    std::string url, referer, cookie;
    std::uint64_t length = 0;
    std::string validator;  // the version every segment's bytes must be of
    int fd = -1;            // the partial file, written at each segment's offsets
    std::shared_ptr<TRangeJournal> journal;
    std::shared_ptr<TBodyDigest> digest;  // every segment's writes go into it too
    TRangeSet onDisk;       // ranges on disk before the first connection's request (a resume)
    int cap = 1;            // the most connections
    std::uint64_t minSegment = kMinSegmentBytes;
    std::uint64_t logTag = 0;
    TTransferSettings settings;
};

// The connections of one download fetched in segments: its first
// connection (the download's own transfer record, still on its first
// data request, bounded from now on) and the ones this run adds, each a
// transfer record of its own in the worker's loop. Each pass it collects
// the ends of their requests, gives a connection that ended its range the
// next one, resumes one that was cut, grows the count while it pays and
// drops back on a refusal; it says when the download is whole or must go
// on as one connection. GUI thread only.
class TSegmentRun {
public:
    enum class Verdict {
        Going,          // connections still run
        Done,           // every byte is on disk and every connection ended
        OneConnection,  // the server does not serve segments: the first connection goes on alone
        Restart,        // the resource changed: the download starts again from byte 0
        Failed,         // a write failed, or no progress after many tries
    };

    TSegmentRun(TTransferRecord& first, TSegmentStart start, std::function<void(const std::string&)> log);
    ~TSegmentRun();
    TSegmentRun(const TSegmentRun&) = delete;
    TSegmentRun& operator=(const TSegmentRun&) = delete;

    // One pass at `nowMs` (a steady clock in milliseconds).
    Verdict Step(TTransferPort& port, std::int64_t nowMs);
    // Aborts every request this run added (a cancel or a pause).
    void StopAll(TTransferPort& port);
    // True once no request this run added is running.
    bool AllEnded() const;

    // The body bytes on disk: ranges written by every connection.
    std::uint64_t BytesOnDisk() const;
    // The connections running now, the first one included.
    int Connections() const;
    // Shares the download's speed limit (bytes per second, 0: none) evenly
    // among the connections running now, the first one included.
    void ShareSpeedLimit(std::uint64_t bytesPerSecond);
    // Why it failed (Verdict::Failed): the errno of a write, else no progress.
    int writeError() const { return writeError_; }
    bool noProgress() const { return noProgress_; }

private:
    struct TConnection;
    void Ended(TTransferPort& port, TConnection& c, std::int64_t nowMs);
    // Gives `c` the next range, or closes it when none is worth it.
    void TakeNext(TTransferPort& port, TConnection& c, std::int64_t nowMs);
    // A split: the connection `owner` (-1: the first) now ends its range at `at`.
    void EndLaneAt(int owner, std::uint64_t at);
    // Opens a connection for the next range; `opening`: one more than
    // before (it takes no small hole while others run).
    bool OpenOne(TTransferPort& port, std::int64_t nowMs, bool opening);
    void Post(TTransferPort& port, TConnection& c, std::uint64_t from, std::uint64_t end, std::int64_t nowMs);
    void Close(TConnection& c);
    void DropBack(TConnection& c, const std::string& why, std::int64_t nowMs);
    void Grow(TTransferPort& port, std::int64_t nowMs);
    // Asks the worker for a pass within the growth's next look.
    void WantPassSoon(TTransferPort& port);
    // The lanes the planner sees, each with its owner (-1: the first connection).
    std::vector<TLane> Lanes(std::vector<int>* owners, const TConnection* except) const;
    TRangeSet OnDiskNow() const;
    bool FirstRunning() const { return !firstEnded_; }
    void Log(const std::string& line) const;

    TTransferRecord& first_;
    TSegmentStart start_;
    std::function<void(const std::string&)> log_;
    TConnectionGrowth growth_;
    std::string origin_;
    bool firstEnded_ = false;
    std::uint64_t firstEnd_ = 0;  // where the first connection stops
    TRangeSet done_;              // ranges written by requests that ended
    std::vector<std::unique_ptr<TConnection>> connections_;
    int nextNumber_ = 2;  // "segment N" of the next one opened; the first connection is segment 1
    Verdict ending_ = Verdict::Going;
    int writeError_ = 0;
    bool noProgress_ = false;
    bool budgetFull_ = false;  // said once
    bool firstCounted_ = false;  // the first connection holds a place in its host's budget
    // The growth settles within about two seconds; passes sooner than the
    // tick are asked for until this time (0: not yet begun).
    static constexpr std::int64_t kFastLooksMs = 10000;
    std::int64_t fastLooksUntilMs_ = 0;
};

// The smallest segment: kMinSegmentBytes, or what the testing aid
// HOPVANE_TEST_SEGMENT_BYTES names (a whole number of bytes, at least
// 1024), so that tests split small bodies. Read at each call.
std::uint64_t SmallestSegmentBytes();

// The steady clock `ms` milliseconds from now, as a record's wakeAtMs
// takes it.
std::int64_t SteadyMsFromNow(std::int64_t ms);
