#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "segments/RangeSet.h"

class TPartialFile;

// The resume record of a download as its connections sync the body: the
// one place that writes it while requests run, so that syncs reported by
// several connections, on the worker and on its sync thread, never write
// it at once nor undo each other. With one connection it writes what a
// sync says, [0, bytes) on disk, exactly as a single download always did.
// Once the download is fetched in segments, each connection's sync adds
// [the start of its request, bytes) to the map of ranges on disk, and the
// record keeps that map.
class TRangeJournal {
public:
    TRangeJournal(std::shared_ptr<TPartialFile> partial, std::string url);

    // A connection's sync: `bytes` is where its written bytes end (all of
    // them synced), of a body of `length` and version `validator`. Lane 0
    // is the download's first connection. Any thread.
    void Synced(int lane, std::uint64_t bytes, std::uint64_t length, const std::string& validator);

    // From now on the record keeps a map of ranges: `onDisk`, and what the
    // connections sync from here on. GUI thread, any time.
    void BeginSegments(const TRangeSet& onDisk);
    // The connection `lane` starts a request at `from`: its syncs from now
    // on cover [from, bytes). GUI thread, while that connection is idle.
    void LaneStarts(int lane, std::uint64_t from);
    // Back to one connection: the next sync of the first one writes [0,
    // bytes) alone. GUI thread, while no other connection runs.
    void EndSegments();

    // The ranges synced so far (segmented only).
    TRangeSet Synced() const;

private:
    std::shared_ptr<TPartialFile> partial_;
    const std::string url_;
    mutable std::mutex lock_;  // guards everything below and the record's writes
    bool segmented_ = false;
    std::uint64_t firstSynced_ = 0;  // the first connection's last sync while alone
    TRangeSet synced_;
    std::map<int, std::uint64_t> laneFrom_;
};
