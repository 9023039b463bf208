// Which bytes a connection of a segmented download takes next: holes
// first, else the second half of the largest range left, never a piece
// below the smallest segment; and the budget of connections per host.
#include <gtest/gtest.h>

#include "segments/HostBudget.h"
#include "segments/SegmentSplit.h"

namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kMin = 4 * kMiB;

struct SplitCase {
    const char* name;
    std::vector<TLane> lanes;
    std::vector<TByteRange> holes;
    bool opening;
    std::optional<TNextRange> expected;
};

using Kind = TNextRange::Kind;

class NextRange : public ::testing::TestWithParam<SplitCase> {};

TEST_P(NextRange, IsTheOneThePlanNames) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(PlanNextRange(c.lanes, c.holes, kMin, c.opening), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextRange,
    ::testing::Values(
        // One connection with 64 MiB left: the new one takes the second half.
        SplitCase{"HalvesTheOnlyLane", {{0, 64 * kMiB}}, {}, true,
                  TNextRange{Kind::Split, 0, {32 * kMiB, 64 * kMiB}}},
        // The cut is in what is left, not in what the lane began with.
        SplitCase{"HalvesWhatIsLeft", {{48 * kMiB, 64 * kMiB}}, {}, true,
                  TNextRange{Kind::Split, 0, {56 * kMiB, 64 * kMiB}}},
        SplitCase{"PicksTheLargestLane", {{0, 10 * kMiB}, {10 * kMiB, 40 * kMiB}, {41 * kMiB, 50 * kMiB}}, {}, true,
                  TNextRange{Kind::Split, 1, {25 * kMiB, 40 * kMiB}}},
        // Exactly two smallest segments left still splits; a byte less does not.
        SplitCase{"SplitsAtTwoSegments", {{0, 2 * kMin}}, {}, true, TNextRange{Kind::Split, 0, {kMin, 2 * kMin}}},
        SplitCase{"NoSplitBelowTwoSegments", {{1, 2 * kMin}}, {}, true, std::nullopt},
        SplitCase{"NothingLeftNearTheEnd", {{60 * kMiB, 64 * kMiB}, {63 * kMiB, 64 * kMiB}}, {}, false, std::nullopt},
        // A hole nobody fetches goes first, the largest of them.
        SplitCase{"HoleBeforeSplit", {{0, 64 * kMiB}}, {{70 * kMiB, 75 * kMiB}, {80 * kMiB, 90 * kMiB}}, true,
                  TNextRange{Kind::Hole, 0, {80 * kMiB, 90 * kMiB}}},
        // A connection that ended takes even a small hole: someone must.
        SplitCase{"EndedTakesSmallHole", {{0, 64 * kMiB}}, {{70 * kMiB, 70 * kMiB + 5}}, false,
                  TNextRange{Kind::Hole, 0, {70 * kMiB, 70 * kMiB + 5}}},
        // A new connection is not opened for a small hole while others run...
        SplitCase{"NewSkipsSmallHole", {{0, 64 * kMiB}}, {{70 * kMiB, 70 * kMiB + 5}}, true,
                  TNextRange{Kind::Split, 0, {32 * kMiB, 64 * kMiB}}},
        // ...but is when none runs.
        SplitCase{"NewTakesSmallHoleWhenAlone", {}, {{70 * kMiB, 70 * kMiB + 5}}, true,
                  TNextRange{Kind::Hole, 0, {70 * kMiB, 70 * kMiB + 5}}},
        SplitCase{"NothingAtAll", {}, {}, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnassignedRanges, AreWhatNeitherTheDiskNorALaneHolds) {
    TRangeSet done;
    done.Add(0, 10);
    done.Add(50, 60);
    const std::vector<TLane> lanes{{10, 30}, {60, 80}};
    EXPECT_EQ(UnassignedRanges(done, lanes, 100), (std::vector<TByteRange>{{30, 50}, {80, 100}}));
    // A lane whose bytes are partly on disk already leaves nothing twice.
    EXPECT_TRUE(UnassignedRanges(done, {{5, 50}, {55, 100}}, 100).empty());
}

TEST(HostBudget, HoldsAtMostSixteenConnectionsPerHostAcrossDownloads) {
    THostBudget budget;
    for (int i = 0; i < THostBudget::kMostPerHost; ++i) EXPECT_TRUE(budget.Take("a.example")) << i;
    EXPECT_FALSE(budget.Take("a.example"));
    // Another host has a budget of its own.
    EXPECT_TRUE(budget.Take("b.example"));
    budget.Give("a.example");
    EXPECT_EQ(budget.Held("a.example"), THostBudget::kMostPerHost - 1);
    EXPECT_TRUE(budget.Take("a.example"));
    EXPECT_FALSE(budget.Take("a.example"));
    // Giving back what was never taken changes nothing.
    budget.Give("c.example");
    EXPECT_EQ(budget.Held("c.example"), 0);
}

}  // namespace
