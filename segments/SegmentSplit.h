#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "segments/RangeSet.h"

// Which bytes a connection of a segmented download fetches next.

// No connection is opened, nor a range split, for less than this: a new
// connection costs a round trip or two before its first byte, which a few
// MiB repay even at a modest rate, and the last seconds see no churn.
constexpr std::uint64_t kMinSegmentBytes = 4ull << 20;
// A download is split at all only while this much of it remains: two
// segments' worth.
constexpr std::uint64_t kMinSplitBytes = 2 * kMinSegmentBytes;

// What a running connection still has to fetch: [pos, end).
struct TLane {
    std::uint64_t pos = 0;
    std::uint64_t end = 0;
    std::uint64_t left() const { return end > pos ? end - pos : 0; }
};

// The next range for a connection: a hole nobody fetches, or the second
// half of what lane `lane` still has (that lane's end becomes range.first).
struct TNextRange {
    enum class Kind { Hole, Split };
    Kind kind = Kind::Hole;
    std::size_t lane = 0;  // Split only
    TByteRange range;
    bool operator==(const TNextRange&) const = default;
};

// The ranges of [0, length) neither on disk (`done`) nor fetched by a lane.
std::vector<TByteRange> UnassignedRanges(const TRangeSet& done, const std::vector<TLane>& lanes,
                                         std::uint64_t length);

// The range a connection takes next. `opening`: for a connection not yet
// open, which takes a hole only when it is at least `minSegment` (or when
// no lane runs at all); a connection that just ended its range takes any
// hole. Holes go first, the largest of them; else the largest lane is cut
// in two when each half is at least `minSegment`. nullopt: nothing left
// that is worth a connection.
std::optional<TNextRange> PlanNextRange(const std::vector<TLane>& lanes, const std::vector<TByteRange>& holes,
                                        std::uint64_t minSegment, bool opening);
