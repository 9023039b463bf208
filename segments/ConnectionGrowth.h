#pragma once
#include <cstdint>
#include <optional>
#include <vector>

// How many connections a segmented download should have: it starts with
// one and doubles them at each step while the last step paid, that is
// while it raised the download's total rate by at least half of what the
// new connections would have brought at the average rate of the ones
// before them. Two steps in a row that paid (nearly) in full (kFullShare)
// are followed by one that quadruples. It stops at the count reached when
// a step brings less, when the rest of the body would soon be whole, and
// never goes beyond its cap. A server that holds each connection back
// thus gets its connections within a few steps; one whose limit lies
// elsewhere (the link, the disk, the server's total) stays at one or two.
// Pure: times and byte counts are given by the caller.
class TConnectionGrowth {
public:
    // How long the rate is measured before each step: the first rate is
    // the yardstick of every later step, so it gets the longer span.
    static constexpr std::int64_t kFirstStepMs = 300;
    static constexpr std::int64_t kStepMs = 250;
    // A span also lasts until each connection has brought this much, up to
    // kLongestStepMs: bytes are counted in the writer's pieces (up to 1 MiB,
    // or what 100 ms brought) and servers send in bursts, and a span of a
    // few pieces would be all noise.
    static constexpr std::uint64_t kSpanBytes = 2u << 20;
    static constexpr std::int64_t kLongestStepMs = 500;
    // How often the caller should look while the growth measures: the
    // rate is the slope through every look of a span, so a body counted
    // in bursts (a server's or the writer's pieces) is not mistaken for a
    // change of rate at the span's ends.
    static constexpr std::int64_t kLookMs = 25;
    // The first connection's start is not measured: its first moments
    // (the server's and the page cache's start) would make any second
    // connection look as if it paid.
    static constexpr std::int64_t kWarmUpMs = 200;
    // The most connections one download may be given: past this a server
    // is hammered for no gain (the cap of the settings).
    static constexpr int kMostConnections = 16;
    // The share of the expected gain a step must bring for the next one.
    static constexpr double kPayingShare = 0.5;
    // The share of it that counts as paid in full: a server that holds
    // each connection back gives every new one the same rate, give or
    // take the noise of a short span.
    static constexpr double kFullShare = 0.7;

    // No step is taken while the rest of the body would come within this
    // at the rate measured: a new connection needs its start and a span of
    // measuring before it could pay, and a body that fast has its limit
    // elsewhere or no time left to gain.
    static constexpr double kLeastSecondsLeft = 1.0;

    // `cap`: the most connections (1: never more than one); `length`: the
    // body's bytes, which the bytes of each look count towards (0: not
    // known, every step is tried).
    explicit TConnectionGrowth(int cap, std::uint64_t length = 0) : cap_(cap < 1 ? 1 : cap), length_(length) {}

    // What a look decided.
    struct TStep {
        int connections = 1;  // the count wanted from now on
        bool stopped = false;  // no step will follow
        // The rise of the total rate that the last step brought, in
        // percent of the rate before it; nullopt at the first step.
        std::optional<int> lastGainPercent;
    };

    // A look at `nowMs` with `bytes` of the body fetched so far and
    // `running` connections, all of them delivering (the caller looks only
    // then, so that a connection still starting is not measured). The
    // first look after a step starts the window; a step is taken once a
    // whole window has passed (kFirstStepMs before the first step, kStepMs
    // before each later one). nullopt: no step now.
    std::optional<TStep> Look(std::int64_t nowMs, std::uint64_t bytes, int running);

    // A connection was refused (429, 503, reset at once): the count stays
    // at `running` (the newest is closed already) and grows no more.
    void DropBack(int running);
    // No connection is added before `untilMs` (a Retry-After).
    void HoldUntil(std::int64_t untilMs) { holdUntilMs_ = untilMs; }
    bool HeldAt(std::int64_t nowMs) const { return nowMs < holdUntilMs_; }

    bool Stopped() const { return stopped_; }
    int Cap() const { return cap_; }
    // Tests: starts every window over, as after a step.
    void Restart() { windowOpen_ = false; }

    // The rate in bytes per second through the looks of a window: the
    // least-squares slope, or the rate between its ends where the looks
    // give no slope.
    struct TSample {
        std::int64_t ms = 0;
        std::uint64_t bytes = 0;
    };
    static double SlopeOf(const std::vector<TSample>& samples);

private:
    int cap_;
    std::uint64_t length_;
    bool stopped_ = false;
    bool windowOpen_ = false;
    bool warm_ = false;  // the warm-up has passed
    std::int64_t firstLookMs_ = 0;
    std::int64_t windowStartMs_ = 0;
    std::uint64_t windowStartBytes_ = 0;
    std::vector<TSample> samples_;  // the looks of the open window
    // The step last taken: from how many connections, at what rate.
    bool stepped_ = false;
    int stepFrom_ = 1;
    double rateBefore_ = 0;
    int fullSteps_ = 0;  // the steps in a row, up to the last, that paid in full
    std::int64_t holdUntilMs_ = 0;
};
