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
        samples_.assign(1, TSample{nowMs, bytes});
        return std::nullopt;
    }
    samples_.push_back(TSample{nowMs, bytes});
    const std::int64_t elapsed = nowMs - windowStartMs_;
    const bool plenty = bytes - windowStartBytes_ >= static_cast<std::uint64_t>(std::max(1, running)) * kSpanBytes;
    if (elapsed < (stepped_ ? kStepMs : kFirstStepMs) || (!plenty && elapsed < kLongestStepMs)) return std::nullopt;
    const double rate = SlopeOf(samples_);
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
        fullSteps_ = gain >= kFullShare * expected ? fullSteps_ + 1 : 0;
    }
    const bool soonWhole = length_ > bytes && static_cast<double>(length_ - bytes) < kLeastSecondsLeft * rate;
    if (running >= cap_ || rate <= 0 || soonWhole || HeldAt(nowMs)) {
        // At the cap, nothing measured to compare with, or too little left
        // for a connection to pay: no more steps.
        stopped_ = running >= cap_ || rate <= 0 || soonWhole;
        step.stopped = stopped_;
        if (!stopped_) return std::nullopt;
        return step;
    }
    stepped_ = true;
    stepFrom_ = running;
    rateBefore_ = rate;
    windowOpen_ = false;
    // Twice in a row each new connection was as fast as the old ones: the
    // limit is the connection's, and half the steps to the cap are spared.
    step.connections = std::min(cap_, running * (fullSteps_ >= 2 ? 4 : 2));
    // The cap reached: nothing is left to try.
    stopped_ = step.connections >= cap_;
    step.stopped = stopped_;
    return step;
}

void TConnectionGrowth::DropBack(int running) {
    cap_ = std::max(1, running);
    stopped_ = true;
}

double TConnectionGrowth::SlopeOf(const std::vector<TSample>& samples) {
    if (samples.size() < 2) return 0;
    const TSample& first = samples.front();
    const TSample& last = samples.back();
    if (last.ms <= first.ms) return 0;
    const double ends =
        static_cast<double>(last.bytes - first.bytes) * 1000.0 / static_cast<double>(last.ms - first.ms);
    if (samples.size() < 3) return ends;
    // Times and bytes relative to the first look, so the sums stay small.
    double meanT = 0, meanB = 0;
    for (const TSample& s : samples) {
        meanT += static_cast<double>(s.ms - first.ms);
        meanB += static_cast<double>(s.bytes - first.bytes);
    }
    const double n = static_cast<double>(samples.size());
    meanT /= n;
    meanB /= n;
    double tt = 0, tb = 0;
    for (const TSample& s : samples) {
        const double t = static_cast<double>(s.ms - first.ms) - meanT;
        tt += t * t;
        tb += t * (static_cast<double>(s.bytes - first.bytes) - meanB);
    }
    if (tt <= 0) return ends;
    return std::max(0.0, tb / tt * 1000.0);
}
