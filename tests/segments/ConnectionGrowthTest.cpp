// How many connections a segmented download grows to: doubling while a
// step pays, stopping where it does not, never past the cap, and dropping
// back on a refusal.
#include <gtest/gtest.h>

#include <algorithm>

#include "segments/ConnectionGrowth.h"

namespace {

// A server and path modelled by two limits: each connection at most
// `perConnection` bytes/s, all of them together at most `total`.
struct Model {
    double perConnection;
    double total;
    double Rate(int connections) const { return std::min(connections * perConnection, total); }
};

struct GrowthRun {
    int connections = 1;
    std::int64_t stoppedAtMs = -1;
    std::vector<TConnectionGrowth::TStep> steps;
};

// Looks every 100 ms for `forMs`, as the window's passes would, with the
// bytes the model delivers at the count the growth asked for.
GrowthRun Simulate(const Model& model, int cap, std::int64_t forMs = 10000) {
    TConnectionGrowth growth(cap);
    GrowthRun run;
    double bytes = 0;
    for (std::int64_t now = 0; now <= forMs; now += 100) {
        if (auto step = growth.Look(now, static_cast<std::uint64_t>(bytes), run.connections)) {
            run.steps.push_back(*step);
            run.connections = step->connections;
            if (step->stopped && run.stoppedAtMs < 0) run.stoppedAtMs = now;
        }
        bytes += model.Rate(run.connections) / 10;
    }
    return run;
}

constexpr double kMiB = 1 << 20;

struct GrowthCase {
    const char* name;
    Model model;
    int cap;
    int expected;
};

class Growth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(Growth, EndsAtTheCountThatStillPaid) {
    const GrowthCase& c = GetParam();
    const GrowthRun run = Simulate(c.model, c.cap);
    EXPECT_EQ(run.connections, c.expected);
    EXPECT_TRUE(run.stoppedAtMs >= 0) << "the growth never settled";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Growth,
    ::testing::Values(
        // Each connection held back, the link wide: up to the cap.
        GrowthCase{"HeldBackToCapEight", {1 * kMiB, 1000 * kMiB}, 8, 8},
        GrowthCase{"HeldBackToCapSixteen", {1 * kMiB, 1000 * kMiB}, 16, 16},
        GrowthCase{"CapNotAPowerOfTwo", {1 * kMiB, 1000 * kMiB}, 5, 5},
        // The limit is elsewhere (the link, the disk): one step tried, then no more.
        GrowthCase{"LimitElsewhereStaysAtTwo", {100 * kMiB, 100 * kMiB}, 16, 2},
        // The server's total allows two and a half: the step to four
        // brings less than half of what it should, and the count stays.
        GrowthCase{"TotalLimitStopsAtFour", {1 * kMiB, 2.5 * kMiB}, 16, 4},
        GrowthCase{"TotalLimitOfOneAndAHalf", {1 * kMiB, 1.4 * kMiB}, 16, 2},
        // A cap of one never grows.
        GrowthCase{"CapOne", {1 * kMiB, 1000 * kMiB}, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A body counted in pieces, as a server that paces each connection in
// bursts sends it (nginx's limit_rate: 2 MiB every 100 ms at 20 MiB/s):
// each connection brings a whole piece at its start and one every
// `periodMs` after; or, with `shared`, the pieces come at that period
// whatever the count, as from a server whose total is the limit. Looks
// every kLookMs, as the download asks for.
struct PiecesCase {
    const char* name;
    bool shared;
    int cap;
    int least, most;  // the count the growth must end at
};

class GrowthInPieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(GrowthInPieces, EndsAtTheCountThatPaysThoughTheBytesComeInBursts) {
    const PiecesCase& c = GetParam();
    constexpr std::uint64_t kPiece = 2 << 20;
    constexpr std::int64_t kPeriodMs = 100;
    TConnectionGrowth growth(c.cap);
    std::vector<std::int64_t> starts{0};  // when each connection began
    for (std::int64_t now = 0; now <= 10000 && !growth.Stopped(); now += TConnectionGrowth::kLookMs) {
        std::uint64_t bytes = 0;
        if (c.shared) {
            bytes = static_cast<std::uint64_t>(now / kPeriodMs + 1) * kPiece;
        } else {
            for (const std::int64_t start : starts) bytes += static_cast<std::uint64_t>((now - start) / kPeriodMs + 1) * kPiece;
        }
        const auto step = growth.Look(now, bytes, static_cast<int>(starts.size()));
        if (step) starts.resize(static_cast<std::size_t>(step->connections), now);
    }
    EXPECT_TRUE(growth.Stopped());
    EXPECT_GE(static_cast<int>(starts.size()), c.least);
    EXPECT_LE(static_cast<int>(starts.size()), c.most);
}

INSTANTIATE_TEST_SUITE_P(Cases, GrowthInPieces,
                         ::testing::Values(PiecesCase{"HeldBackToSixteen", false, 16, 16, 16},
                                           PiecesCase{"HeldBackToEight", false, 8, 8, 8},
                                           PiecesCase{"TotalLimitStaysAtOneOrTwo", true, 16, 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Growth, TwoStepsThatPaidInFullAreFollowedByOneThatQuadruples) {
    TConnectionGrowth growth(16);
    int connections = 1;
    std::vector<int> counts;
    double bytes = 0;
    for (std::int64_t now = 0; now <= 5000 && !growth.Stopped(); now += TConnectionGrowth::kLookMs) {
        if (auto step = growth.Look(now, static_cast<std::uint64_t>(bytes), connections)) {
            if (step->connections != connections) counts.push_back(step->connections);
            connections = step->connections;
        }
        bytes += connections * kMiB / 40;  // 1 MiB/s each
    }
    EXPECT_EQ(counts, (std::vector<int>{2, 4, 16}));
}

TEST(Growth, ABodyThatWouldSoonBeWholeTakesNoStep) {
    // 100 MiB/s over one connection: 120 MiB are whole within a second of
    // the first window, 10 GiB are not.
    for (const auto& [length, expected] : {std::pair<double, int>{120 * kMiB, 1}, {10240 * kMiB, 2}}) {
        TConnectionGrowth growth(8, static_cast<std::uint64_t>(length));
        int connections = 1;
        double bytes = 0;
        for (std::int64_t now = 0; now <= 1000; now += TConnectionGrowth::kLookMs) {
            if (auto step = growth.Look(now, static_cast<std::uint64_t>(bytes), connections)) connections = step->connections;
            bytes += 100 * kMiB / 40;
        }
        EXPECT_EQ(connections, expected) << "a body of " << length / kMiB << " MiB";
        if (expected == 1) {
            EXPECT_TRUE(growth.Stopped());
        }
    }
}

TEST(Growth, AHeldBackServerGetsItsEightConnectionsWithinAboutTwoSeconds) {
    const GrowthRun run = Simulate({1 * kMiB, 1000 * kMiB}, 8);
    ASSERT_GE(run.steps.size(), 3u);
    EXPECT_EQ(run.steps[0].connections, 2);
    EXPECT_EQ(run.steps[1].connections, 4);
    EXPECT_EQ(run.steps[2].connections, 8);
    // The first step has nothing to compare with; the next ones doubled
    // the rate, a rise of 100 %.
    EXPECT_FALSE(run.steps[0].lastGainPercent);
    ASSERT_TRUE(run.steps[1].lastGainPercent);
    EXPECT_NEAR(*run.steps[1].lastGainPercent, 100, 5);
    EXPECT_LE(run.stoppedAtMs, 2300);
}

TEST(Growth, AStepThatBringsLittleStopsWithItsGainInTheStep) {
    const GrowthRun run = Simulate({1 * kMiB, 1.2 * kMiB}, 16);
    ASSERT_FALSE(run.steps.empty());
    const auto& last = run.steps.back();
    EXPECT_TRUE(last.stopped);
    ASSERT_TRUE(last.lastGainPercent);
    EXPECT_NEAR(*last.lastGainPercent, 20, 3);
}

TEST(Growth, ASlowStartOfTheFirstConnectionIsNotTakenForALimit) {
    // One connection that runs at a fifth of its speed for its first 250 ms, then
    // as fast as the link: a second one brings nothing.
    TConnectionGrowth growth(8);
    int connections = 1;
    double bytes = 0;
    for (std::int64_t now = 0; now <= 5000; now += 50) {
        if (auto step = growth.Look(now, static_cast<std::uint64_t>(bytes), connections)) connections = step->connections;
        const double rate = now < 250 ? 20 * kMiB : 100 * kMiB;  // the link's whole rate, whatever the count
        bytes += rate / 20;
    }
    EXPECT_EQ(connections, 2);
    EXPECT_TRUE(growth.Stopped());
}

TEST(Growth, WaitsForAWholeWindowBeforeItsFirstStep) {
    using G = TConnectionGrowth;
    TConnectionGrowth growth(8);
    // One connection brings 16 KiB a millisecond from the window's
    // opening: plenty within the shortest spans.
    const std::int64_t open = 750 + G::kWarmUpMs;
    const auto one = [open](std::int64_t t) { return static_cast<std::uint64_t>(t - open) << 14; };
    EXPECT_FALSE(growth.Look(750, 0, 1));   // the first look starts the warm-up
    EXPECT_FALSE(growth.Look(open, 0, 1));  // which ends here: the window opens
    // One look short of a whole window: no step yet.
    EXPECT_FALSE(growth.Look(open + G::kFirstStepMs - 1, one(open + G::kFirstStepMs - 1), 1));
    const auto step = growth.Look(open + G::kFirstStepMs, one(open + G::kFirstStepMs), 1);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->connections, 2);
    // The window starts again at the next look, with the new connections
    // (twice the rate), and the later windows are the shorter span.
    const std::int64_t next = open + G::kFirstStepMs + 100;
    const auto two = [&](std::int64_t t) { return one(next) + (static_cast<std::uint64_t>(t - next) << 15); };
    EXPECT_FALSE(growth.Look(next, two(next), 2));
    EXPECT_FALSE(growth.Look(next + G::kStepMs - 1, two(next + G::kStepMs - 1), 2));
    const auto second = growth.Look(next + G::kStepMs, two(next + G::kStepMs), 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->connections, 4);
    ASSERT_TRUE(second->lastGainPercent);
    EXPECT_NEAR(*second->lastGainPercent, 100, 2);
}

TEST(Growth, ASlowConnectionIsMeasuredOverTheLongestSpan) {
    using G = TConnectionGrowth;
    TConnectionGrowth growth(8);
    // 1 KiB a millisecond: far less than kSpanBytes within the shortest span.
    const auto bytes = [](std::int64_t t) { return static_cast<std::uint64_t>(t) << 10; };
    EXPECT_FALSE(growth.Look(0, 0, 1));
    EXPECT_FALSE(growth.Look(G::kWarmUpMs, bytes(G::kWarmUpMs), 1));
    for (std::int64_t t = G::kWarmUpMs + 25; t < G::kWarmUpMs + G::kLongestStepMs; t += 25)
        EXPECT_FALSE(growth.Look(t, bytes(t), 1)) << t;
    const auto step = growth.Look(G::kWarmUpMs + G::kLongestStepMs, bytes(G::kWarmUpMs + G::kLongestStepMs), 1);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->connections, 2);
}

TEST(Growth, NothingReceivedTakesNoStep) {
    TConnectionGrowth growth(8);
    EXPECT_FALSE(growth.Look(-250, 0, 1));
    EXPECT_FALSE(growth.Look(0, 0, 1));
    const auto step = growth.Look(600, 0, 1);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->connections, 1);
    EXPECT_TRUE(step->stopped);
}

TEST(Growth, ARefusalKeepsTheCountAndEndsTheGrowth) {
    TConnectionGrowth growth(16);
    growth.Look(-250, 0, 1);
    growth.Look(0, 0, 1);
    ASSERT_TRUE(growth.Look(500, 1 << 20, 1));
    growth.DropBack(3);
    EXPECT_TRUE(growth.Stopped());
    EXPECT_EQ(growth.Cap(), 3);
    EXPECT_FALSE(growth.Look(2000, 10 << 20, 3));
}

TEST(Growth, ARetryAfterHoldsTheNextStepBack) {
    TConnectionGrowth growth(8);
    growth.HoldUntil(3000);
    growth.Look(-250, 0, 1);
    growth.Look(0, 0, 1);
    // A whole window passed, but the server asked to wait.
    EXPECT_FALSE(growth.Look(600, 1 << 20, 1));
    EXPECT_TRUE(growth.HeldAt(2999));
    const auto step = growth.Look(3000, 5 << 20, 1);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->connections, 2);
}

}  // namespace
