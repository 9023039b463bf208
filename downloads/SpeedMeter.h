#pragma once
#include <cstdint>
#include <deque>

// The rate of a download over the last few seconds, from samples of its
// byte count. Pure: the caller gives the times.
class TSpeedMeter {
public:
    // How far back the rate looks: long enough to smooth a bursty peer,
    // short enough to follow a change within a few seconds.
    static constexpr std::int64_t kWindowMs = 3000;
    // Below this span there is no rate yet.
    static constexpr std::int64_t kMinSpanMs = 250;

    void Reset();
    // A sample: `bytes` counted by the time `nowMs` (any monotonic clock).
    // A count lower than the last (a body started again) restarts the meter.
    void Add(std::int64_t nowMs, std::uint64_t bytes);
    // Bytes per second over the window; 0 when not known yet.
    double BytesPerSecond() const;

private:
    struct Sample {
        std::int64_t ms;
        std::uint64_t bytes;
    };
    std::deque<Sample> samples_;
};
