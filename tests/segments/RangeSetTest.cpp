// The map of byte ranges on disk: merging what connections wrote, what is
// still missing, and the text the resume record keeps.
#include <gtest/gtest.h>

#include "segments/RangeSet.h"

namespace {

using Ranges = std::vector<TByteRange>;

// Ranges are half-open: {0, 10} holds bytes 0 to 9, so {10, 20} touches it without sharing a byte.
struct AddCase {
    const char* name;
    Ranges added;     // in this order
    Ranges expected;  // the set afterwards
};

class RangeSetAdd : public ::testing::TestWithParam<AddCase> {};

TEST_P(RangeSetAdd, MergesTouchingAndOverlappingRanges) {
    TRangeSet set;
    // Ranges go in one at a time, so each Add has to merge with what the earlier ones left. In
    // "BridgesThree", {5, 45} reaches into all three ranges and leaves {0, 50}.
    for (const TByteRange& r : GetParam().added) set.Add(r);
    // Comparing the whole list also checks its form: ascending, with a gap between neighbours,
    // whatever order the ranges came in.
    EXPECT_EQ(set.Ranges(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeSetAdd,
                         ::testing::Values(AddCase{"Apart", {{0, 10}, {20, 30}}, {{0, 10}, {20, 30}}},
                                           AddCase{"OutOfOrder", {{20, 30}, {0, 10}}, {{0, 10}, {20, 30}}},
                                           AddCase{"Touching", {{0, 10}, {10, 20}}, {{0, 20}}},
                                           AddCase{"TouchingFromAbove", {{10, 20}, {0, 10}}, {{0, 20}}},
                                           AddCase{"Overlapping", {{0, 15}, {10, 20}}, {{0, 20}}},
                                           AddCase{"Inside", {{0, 100}, {10, 20}}, {{0, 100}}},
                                           AddCase{"BridgesThree", {{0, 10}, {20, 30}, {40, 50}, {5, 45}}, {{0, 50}}},
                                           AddCase{"BridgesTwoLeavesLast",
                                                   {{0, 10}, {20, 30}, {60, 70}, {10, 20}},
                                                   {{0, 30}, {60, 70}}},
                                           AddCase{"EmptyAddsNothing", {{5, 5}, {9, 3}}, {}},
                                           AddCase{"SameTwice", {{7, 9}, {7, 9}}, {{7, 9}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RangeSet, SaysWhatIsMissingOfTheBodyAndCountsEachByteOnce) {
    TRangeSet set;
    set.Add(10, 20);
    // Shares bytes 15 to 19 with the range before, so the two become 10-40.
    set.Add(15, 40);
    set.Add(60, 100);
    // 30 bytes in 10-40 and 40 in 60-100. Summing the added lengths would give 75 and count the
    // shared five twice.
    EXPECT_EQ(set.Bytes(), 70u);
    // Byte 0 is not held yet, so nothing counts as a prefix however much lies further on.
    EXPECT_EQ(set.PrefixEnd(), 0u);
    EXPECT_EQ(set.Missing(100), (Ranges{{0, 10}, {40, 60}}));
    // A longer body adds a tail after the last range; at 100 that range ended exactly with the
    // body.
    EXPECT_EQ(set.Missing(120), (Ranges{{0, 10}, {40, 60}, {100, 120}}));
    EXPECT_TRUE(set.Holds(12, 39));
    // Both ends lie in held ranges, but the gap 40-60 is between them.
    EXPECT_FALSE(set.Holds(30, 61));
    // Touches 10-40, so the prefix now runs from 0 to 40.
    set.Add(0, 10);
    EXPECT_EQ(set.PrefixEnd(), 40u);
    EXPECT_TRUE(TRangeSet().Missing(0).empty());
    EXPECT_EQ(TRangeSet().Missing(5), (Ranges{{0, 5}}));
}

TEST(RangeSet, ItsTextReadsBackAsTheSameSet) {
    TRangeSet set(Ranges{{0, 4194304}, {8388608, 12582912}, {20000000, 20000001}});
    const std::string text = set.Format();
    EXPECT_EQ(text, "0-4194304 8388608-12582912 20000000-20000001");
    // The length equals the end of the last range, which is still allowed; one byte past it is
    // refused, as "0-1001" for 1000 bytes shows below.
    const auto back = TRangeSet::Parse(text, 20000001);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Ranges(), set.Ranges());
    const auto empty = TRangeSet::Parse("", 10);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Empty());
}

class RangeSetRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(RangeSetRefuses, TextThatIsNoMapOfThisBody) {
    EXPECT_FALSE(TRangeSet::Parse(GetParam(), 1000)) << GetParam();
}

// One bad part refuses the whole text, even after a good first range. These cases get no name
// generator, since such texts are not legal test names; gtest numbers them instead.
INSTANTIATE_TEST_SUITE_P(Cases, RangeSetRefuses,
                         ::testing::Values("0-10 5-20",      // overlapping
                                           "20-30 0-10",     // out of order
                                           "0-10 10-20",     // touching: we never write it unmerged
                                           "10-10",          // empty
                                           "30-20",          // backwards
                                           "0-1001",         // past the body's end
                                           "0-10  20-30",    // two spaces
                                           " 0-10",          // leading space
                                           "0-10 ",          // trailing space
                                           "0-",             // cut short
                                           "-5",             // no start
                                           "0-10x",          // junk
                                           "0-99999999999999999999999"));  // beyond 64 bits

}  // namespace
