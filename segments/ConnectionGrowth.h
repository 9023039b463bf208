#pragma once
#include <cstdint>
#include <optional>

// How many connections a segmented download should have: it starts with
// one and doubles them at each step while the last step paid, that is
// while it raised the download's total rate by at least half of what the
// new connections would have brought at the average rate of the ones
// before them. It stops at the count reached when a step brings less, and
// never goes beyond its cap. A server that holds each connection back
// thus gets its connections within a few steps; one whose limit lies
// elsewhere (the link, the disk, the server's total) stays at one or two.
// Pure: times and byte counts are given by the caller.
class TConnectionGrowth {
public:
    // How long the rate is measured before each step.
    static constexpr std::int64_t kStepMs = 500;
    // The first connection's start is not measured: its first moments
    // (the server's and the page cache's start) would make any second
    // connection look as if it paid.
    static constexpr std::int64_t kWarmUpMs = 250;
    // The most connections one download may be given: past this a server
    // is hammered for no gain (the cap of the settings).
    static constexpr int kMostConnections = 16;
    // The share of the expected gain a step must bring for the next one.
    static constexpr double kPayingShare = 0.5;

    // `cap`: the most connections (1: never more than one).
    explicit TConnectionGrowth(int cap) : cap_(cap < 1 ? 1 : cap) {}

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
    // whole window has passed. nullopt: no step now.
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

private:
    int cap_;
    bool stopped_ = false;
    bool windowOpen_ = false;
    bool warm_ = false;  // the warm-up has passed
    std::int64_t firstLookMs_ = 0;
    std::int64_t windowStartMs_ = 0;
    std::uint64_t windowStartBytes_ = 0;
    // The step last taken: from how many connections, at what rate.
    bool stepped_ = false;
    int stepFrom_ = 1;
    double rateBefore_ = 0;
    std::int64_t holdUntilMs_ = 0;
};
