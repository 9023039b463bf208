#include "segments/ConnectionGrowth.h"

#include <algorithm>
#include <cmath>

std::optional<TConnectionGrowth::TStep> TConnectionGrowth::Look(std::int64_t nowMs, std::uint64_t bytes,
                                                                int running) {
    if (stopped_) return std::nullopt;
    if (!warm_) {
        if (!windowOpen_) {
            windowOpen_ = true;
            firstLookMs_ = nowMs;
            return std::nullopt;
        }
        if (nowMs - firstLookMs_ < kWarmUpMs) return std::nullopt;
        warm_ = true;
        windowOpen_ = false;
    }
    if (!windowOpen_ || bytes < windowStartBytes_) {
        windowOpen_ = true;
        windowStartMs_ = nowMs;
        windowStartBytes_ = bytes;
        return std::nullopt;
    }
    const std::int64_t elapsed = nowMs - windowStartMs_;
    if (elapsed < kStepMs) return std::nullopt;
    const double rate = static_cast<double>(bytes - windowStartBytes_) * 1000.0 / static_cast<double>(elapsed);
    TStep step;
    step.connections = running;
    if (stepped_) {
        const int added = running - stepFrom_;
        const double gain = rate - rateBefore_;
        if (rateBefore_ > 0) step.lastGainPercent = static_cast<int>(std::lround(gain * 100.0 / rateBefore_));
        // Each new connection as fast as the average one before the step.
        const double expected = added * rateBefore_ / stepFrom_;
        if (added <= 0 || gain < kPayingShare * expected) {
            stopped_ = true;
            step.stopped = true;
            return step;
        }
    }
    if (running >= cap_ || rate <= 0 || HeldAt(nowMs)) {
        // At the cap, or nothing measured to compare with: no more steps.
        stopped_ = running >= cap_ || rate <= 0;
        step.stopped = stopped_;
        if (!stopped_) return std::nullopt;
        return step;
    }
    stepped_ = true;
    stepFrom_ = running;
    rateBefore_ = rate;
    windowOpen_ = false;
    step.connections = std::min(cap_, running * 2);
    // The cap reached: nothing is left to try.
    stopped_ = step.connections >= cap_;
    step.stopped = stopped_;
    return step;
}

void TConnectionGrowth::DropBack(int running) {
    cap_ = std::max(1, running);
    stopped_ = true;
}
