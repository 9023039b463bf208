/*
 * Picks the bytes a connection fetches next: what is neither on disk nor assigned to a lane forms
 * the holes, and without a suitable hole the largest lane is cut. Nothing is changed here, so the
 * caller must shorten the cut lane itself.
 */
#include "segments/SegmentSplit.h"

#include <algorithm>

std::vector<TByteRange> UnassignedRanges(const TRangeSet& done, const std::vector<TLane>& lanes,
                                         std::uint64_t length) {
    TRangeSet taken = done;
    for (const TLane& lane : lanes) taken.Add(lane.pos, lane.end);
    return taken.Missing(length);
}

std::optional<TNextRange> PlanNextRange(const std::vector<TLane>& lanes, const std::vector<TByteRange>& holes,
                                        std::uint64_t minSegment, bool opening) {
    const auto hole = std::max_element(holes.begin(), holes.end(),
                                       [](const TByteRange& a, const TByteRange& b) { return a.size() < b.size(); });
    if (hole != holes.end() && (!opening || lanes.empty() || hole->size() >= minSegment))
        return TNextRange{TNextRange::Kind::Hole, 0, *hole};
    std::optional<std::size_t> largest;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        if (!largest || lanes[i].left() > lanes[*largest].left()) largest = i;
    }
    if (!largest) return std::nullopt;
    const TLane& lane = lanes[*largest];
    const std::uint64_t half = lane.left() / 2;
    // The zero test matters when `minSegment` is 0, where an empty range would pass. A lane at
    // 0-11 has half 5 and is cut at 6, so it keeps the odd byte.
    if (half < minSegment || half == 0) return std::nullopt;
    const std::uint64_t cut = lane.end - half;
    return TNextRange{TNextRange::Kind::Split, *largest, TByteRange{cut, lane.end}};
}
