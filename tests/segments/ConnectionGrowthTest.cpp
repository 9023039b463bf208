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
    TConnectionGrowth growth(8);
    EXPECT_FALSE(growth.Look(750, 0, 1));             // the first look starts the warm-up
    EXPECT_FALSE(growth.Look(1000, 0, 1));            // which ends here: the window opens
    EXPECT_FALSE(growth.Look(1400, 400 << 10, 1));    // not half a second yet
    const auto step = growth.Look(1500, 500 << 10, 1);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->connections, 2);
    // The window starts again at the next look, with the new connections.
    EXPECT_FALSE(growth.Look(1600, 600 << 10, 2));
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
