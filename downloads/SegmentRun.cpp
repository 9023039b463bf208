#include "downloads/SegmentRun.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "downloads/RangeJournal.h"
#include "downloads/RequestProgress.h"
#include "downloads/SequencerState.h"
#include "segments/HostBudget.h"
#include "worker/Redirects.h"
#include "worker/TransferPort.h"
#include "worker/TransferRecord.h"

namespace {

// Every segmented download of this server shares one budget per host.
// GUI thread only, as every download is.
THostBudget& SharedHostBudget() {
    static THostBudget budget;
    return budget;
}

bool RequestEnded(const TTransferRecord& r) {
    return r.command.load() == STEP_NONE && r.status.load(std::memory_order_acquire) == CURL_TERMINATED;
}

bool IsBusyAnswer(std::int32_t code) {
    return code == 429 || code == 503;
}

}  // namespace

// A connection this run added: its record and what it fetches now.
struct TSegmentRun::TConnection {
    std::unique_ptr<TTransferRecord> record = std::make_unique<TTransferRecord>();
    int number = 0;     // "segment N" in the log
    TByteRange range;   // of its current request: [from, end)
    bool busy = false;  // a request posted whose end this run has not yet taken
    bool delivered = false;  // a request of it has brought bytes
    bool counted = false;    // it holds a place in its host's budget
    int idleRequests = 0;    // requests in a row without progress
    std::int64_t postedAtMs = 0;
};

TSegmentRun::TSegmentRun(TTransferRecord& first, TSegmentStart start, std::function<void(const std::string&)> log)
    : first_(first), start_(std::move(start)), log_(std::move(log)), growth_(start_.cap, start_.length),
      origin_(UrlOrigin(start_.url)) {
    const std::uint64_t bound = first_.segmentEnd.load();
    firstEnd_ = bound != 0 ? bound : start_.length;
    done_ = start_.onDisk;
    // The first connection counts against its host from now on.
    firstCounted_ = SharedHostBudget().Take(origin_);
}

TSegmentRun::~TSegmentRun() {
    for (auto& c : connections_) {
        // A request still in the worker's hands may write into its record
        // yet: it is left to the process's end rather than freed under it.
        if (c->record->command.load(std::memory_order_acquire) != STEP_NONE) static_cast<void>(c->record.release());
        if (c->counted) SharedHostBudget().Give(origin_);
    }
    if (firstCounted_) SharedHostBudget().Give(origin_);
}

void TSegmentRun::Log(const std::string& line) const {
    if (log_) log_(line);
}

int TSegmentRun::Connections() const {
    int n = FirstRunning() ? 1 : 0;
    for (const auto& c : connections_) n += c->busy ? 1 : 0;
    return n;
}

void TSegmentRun::ShareSpeedLimit(std::uint64_t bytesPerSecond) {
    const int running = std::max(1, Connections());
    // Never 0 for a limited download: libcurl takes 0 for no limit.
    const std::uint64_t each =
        bytesPerSecond == 0 ? 0 : std::max<std::uint64_t>(1, bytesPerSecond / static_cast<std::uint64_t>(running));
    first_.maxRecvSpeed.store(each, std::memory_order_relaxed);
    for (const auto& c : connections_) c->record->maxRecvSpeed.store(each, std::memory_order_relaxed);
}

bool TSegmentRun::AllEnded() const {
    for (const auto& c : connections_) {
        if (c->busy && !RequestEnded(*c->record)) return false;
    }
    return true;
}

TRangeSet TSegmentRun::OnDiskNow() const {
    TRangeSet disk = done_;
    // The first connection's bytes run from 0 (those before its request
    // were on disk already); each added one's from the start of its range.
    if (FirstRunning()) disk.Add(0, first_.lastByte.load());
    for (const auto& c : connections_) {
        if (c->busy) disk.Add(c->range.first, c->record->lastByte.load());
    }
    return disk;
}

std::uint64_t TSegmentRun::BytesOnDisk() const {
    return OnDiskNow().Bytes();
}

std::vector<TLane> TSegmentRun::Lanes(std::vector<int>* owners, const TConnection* except) const {
    std::vector<TLane> lanes;
    if (FirstRunning()) {
        lanes.push_back({first_.lastByte.load(), firstEnd_});
        owners->push_back(-1);
    }
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        const TConnection& c = *connections_[i];
        if (!c.busy || &c == except) continue;
        lanes.push_back({c.record->lastByte.load(), c.range.end});
        owners->push_back(static_cast<int>(i));
    }
    return lanes;
}

TSegmentRun::Verdict TSegmentRun::Step(TTransferPort& port, std::int64_t nowMs) {
    if (FirstRunning() && RequestEnded(first_)) {
        firstEnded_ = true;
        done_.Add(0, first_.lastByte.load());
        if (const int error = first_.writeError.load(); error != 0) {
            writeError_ = error;
            ending_ = Verdict::Failed;
        }
        if (firstCounted_) SharedHostBudget().Give(origin_);
        firstCounted_ = false;
        // Its record serves no other range: a connection of this run takes
        // its place, for the next range, or for the rest of its own when it
        // was cut.
        if (ending_ == Verdict::Going) OpenOne(port, nowMs, false);
    }
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        TConnection& c = *connections_[i];
        if (c.busy && RequestEnded(*c.record)) Ended(port, c, nowMs);
    }
    // Closed connections leave the list once nothing runs in them.
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const auto& c) { return !c->busy; }),
                       connections_.end());

    if (ending_ != Verdict::Going) {
        for (auto& c : connections_) c->record->segmentStop.store(true);
        if (ending_ == Verdict::OneConnection) {
            // The first connection goes on past its bound, as a download alone.
            first_.segmentEnd.store(0);
        } else if (FirstRunning()) {
            first_.segmentStop.store(true);
        }
        if (!connections_.empty() || (ending_ != Verdict::OneConnection && FirstRunning())) return Verdict::Going;
        return ending_;
    }
    if (!FirstRunning() && connections_.empty()) {
        if (done_.Holds(0, start_.length)) return Verdict::Done;
        // Nothing runs and bytes are missing: a connection must take them.
        if (!OpenOne(port, nowMs, false)) {
            Log("ERROR: no progress, giving up");
            noProgress_ = true;
            return Verdict::Failed;
        }
        return Verdict::Going;
    }
    Grow(port, nowMs);
    return Verdict::Going;
}

void TSegmentRun::Ended(TTransferPort& port, TConnection& c, std::int64_t nowMs) {
    TTransferRecord& r = *c.record;
    const std::uint64_t reached = std::max(r.lastByte.load(), c.range.first);
    const bool brought = reached > c.range.first;
    if (brought) {
        done_.Add(c.range.first, reached);
        c.delivered = true;
    }
    if (const int error = r.writeError.load(); error != 0) {
        writeError_ = error;
        ending_ = Verdict::Failed;
        return Close(c);
    }
    if (r.refused.load() == REFUSED_CHANGED) {
        ending_ = Verdict::Restart;
        return Close(c);
    }
    const std::int32_t code = r.httpCode.load();
    if (IsBusyAnswer(code)) {
        if (const std::int32_t wait = r.retryAfterSeconds.load(); wait > 0)
            growth_.HoldUntil(nowMs + static_cast<std::int64_t>(wait) * 1000);
        return DropBack(c, "HTTP " + std::to_string(code), nowMs);
    }
    if (r.failed.load() != 0 || r.refused.load() != REFUSED_NONE) {
        Log("segments: the server does not honour ranges, one connection");
        ending_ = Verdict::OneConnection;
        return Close(c);
    }
    if (!brought && !c.delivered && r.lastResult.load() != 0) return DropBack(c, "refused or reset at once", nowMs);
    if (reached < c.range.end) {
        // Cut short: the connection resumes its own range, as long as it
        // keeps making progress.
        const TProgressRule rule{static_cast<std::uint64_t>(start_.settings.lowSpeedBytesPerSecond),
                                 std::chrono::seconds(start_.settings.lowSpeedTimeSeconds)};
        const bool progress =
            MadeProgress(c.range.first, reached, std::chrono::milliseconds(nowMs - c.postedAtMs), rule);
        c.idleRequests = progress ? 0 : c.idleRequests + 1;
        if (c.idleRequests >= kMaxIdleRequests) {
            Log("ERROR: no progress, giving up");
            noProgress_ = true;
            ending_ = Verdict::Failed;
            return Close(c);
        }
        return Post(port, c, reached, c.range.end, nowMs);
    }
    TakeNext(port, c, nowMs);
}

void TSegmentRun::EndLaneAt(int owner, std::uint64_t at) {
    // Owner -1 is the download's first connection, which has no entry.
    if (owner < 0) {
        first_.segmentEnd.store(at);
        firstEnd_ = at;
        return;
    }
    TConnection& from = *connections_[static_cast<std::size_t>(owner)];
    from.record->segmentEnd.store(at);
    from.range.end = at;
}

void TSegmentRun::TakeNext(TTransferPort& port, TConnection& c, std::int64_t nowMs) {
    std::vector<int> owners;
    const std::vector<TLane> lanes = Lanes(&owners, &c);
    const auto next =
        PlanNextRange(lanes, UnassignedRanges(OnDiskNow(), lanes, start_.length), start_.minSegment, false);
    if (!next) return Close(c);
    if (next->kind == TNextRange::Kind::Split) EndLaneAt(owners[next->lane], next->range.first);
    Post(port, c, next->range.first, next->range.end, nowMs);
}

bool TSegmentRun::OpenOne(TTransferPort& port, std::int64_t nowMs, bool opening) {
    std::vector<int> owners;
    const std::vector<TLane> lanes = Lanes(&owners, nullptr);
    // What every connection wrote so far is no hole, though its request runs.
    const auto next =
        PlanNextRange(lanes, UnassignedRanges(OnDiskNow(), lanes, start_.length), start_.minSegment, opening);
    if (!next) return false;
    const bool counted = SharedHostBudget().Take(origin_);
    // Without any connection left the missing bytes need one, budget or not.
    if (!counted && !lanes.empty()) {
        if (!budgetFull_) Log("connections: " + std::to_string(THostBudget::kMostPerHost) + " to this host at most");
        budgetFull_ = true;
        return false;
    }
    if (next->kind == TNextRange::Kind::Split) EndLaneAt(owners[next->lane], next->range.first);
    auto c = std::make_unique<TConnection>();
    c->number = nextNumber_++;
    c->counted = counted;
    c->record->settings = start_.settings;
    c->record->logTag = start_.logTag;
    TConnection& added = *c;
    connections_.push_back(std::move(c));
    Post(port, added, next->range.first, next->range.end, nowMs);
    return true;
}

void TSegmentRun::Post(TTransferPort& port, TConnection& c, std::uint64_t from, std::uint64_t end,
                       std::int64_t nowMs) {
    TTransferRecord& r = *c.record;
    r.SetJob(start_.url, start_.referer, start_.cookie);
    // Each segment asks the one URL the first request ended at.
    r.followRedirects.store(0);
    r.contentLength.store(start_.length);
    r.SetValidator(start_.validator);
    r.lastByte.store(from);
    r.writeOffset.store(from);
    // The range asks for exactly [from, end), unless that is one byte,
    // which the worker's range cannot name: then a byte more is asked and
    // the bound keeps it out.
    r.rangeEnd.store(end - 1 > from ? end - 1 : end);
    r.segmentEnd.store(end);
    start_.journal->LaneStarts(c.number, from);
    const std::shared_ptr<TRangeJournal> journal = start_.journal;
    const int lane = c.number;
    r.SetOutput(start_.fd, [journal, lane](std::uint64_t bytes, std::uint64_t length, const std::string& validator) {
        journal->Synced(lane, bytes, length, validator);
    });
    r.SetDigest(start_.digest);
    c.range = {from, end};
    c.busy = true;
    c.postedAtMs = nowMs;
    Log("segment " + std::to_string(c.number) + ": bytes " + std::to_string(from) + "-" + std::to_string(end - 1));
    port.Post(r, STEP_DOWNLOAD_DATA);
}

void TSegmentRun::Close(TConnection& c) {
    if (!c.busy) return;
    c.busy = false;
    if (c.counted) SharedHostBudget().Give(origin_);
    c.counted = false;
}

void TSegmentRun::DropBack(TConnection& c, const std::string& why, std::int64_t) {
    Close(c);
    const int left = Connections();
    growth_.DropBack(left);
    Log("connections: " + std::to_string(left) + ", segment " + std::to_string(c.number) + " dropped (" + why + ")");
}

void TSegmentRun::WantPassSoon(TTransferPort& port) {
    // The window's tick is too coarse for the growth's spans: one running
    // request asks the worker for a pass at the next look.
    TTransferRecord* record = FirstRunning() ? &first_ : nullptr;
    for (const auto& c : connections_) {
        if (!record && c->busy) record = c->record.get();
    }
    if (record) port.WakeAt(*record, SteadyMsFromNow(TConnectionGrowth::kLookMs));
}

void TSegmentRun::Grow(TTransferPort& port, std::int64_t nowMs) {
    if (growth_.Stopped()) return;
    // One connection at most (a resume of ranges) keeps to the tick, and
    // so does a growth that has not settled within its first seconds (a
    // connection that stalls before its first byte is not looked at 40
    // times a second for as long as it stalls).
    if (fastLooksUntilMs_ == 0) fastLooksUntilMs_ = nowMs + kFastLooksMs;
    if (growth_.Cap() > 1 && nowMs < fastLooksUntilMs_) WantPassSoon(port);
    // Only connections that deliver are measured: one still starting
    // would make a step look as if it did not pay.
    if (FirstRunning() && first_.status.load(std::memory_order_acquire) != CURL_RECEIVING) return;
    for (const auto& c : connections_) {
        if (c->record->lastByte.load() <= c->range.first) return;
    }
    const int running = Connections();
    const auto step = growth_.Look(nowMs, BytesOnDisk(), running);
    if (!step) return;
    int opened = 0;
    while (running + opened < step->connections && OpenOne(port, nowMs, true)) ++opened;
    std::string line = "connections: " + std::to_string(running + opened);
    if (step->lastGainPercent) line += ", the last added " + std::to_string(*step->lastGainPercent) + " %";
    if (opened != 0 || step->stopped) Log(line);
    if (opened == 0 && !step->stopped) growth_.DropBack(running);  // nothing left to split
}

void TSegmentRun::StopAll(TTransferPort& port) {
    for (auto& c : connections_) {
        if (c->busy) port.Cancel(*c->record);
    }
}

std::uint64_t SmallestSegmentBytes() {
    // HOPVANE_TEST_SEGMENT_BYTES: a testing aid, read only when set.
    const char* text = std::getenv("HOPVANE_TEST_SEGMENT_BYTES");
    if (!text || !*text) return kMinSegmentBytes;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    return *end == '\0' && n >= 1024 ? static_cast<std::uint64_t>(n) : kMinSegmentBytes;
}

std::int64_t SteadyMsFromNow(std::int64_t ms) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + ms;
}
