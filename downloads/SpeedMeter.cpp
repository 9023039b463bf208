/*
 * Keeps a queue of time and byte-count samples; Add trims it to the window, and BytesPerSecond
 * divides the byte difference between its two ends by their time span.
 */
#include "downloads/SpeedMeter.h"

void TSpeedMeter::Reset() {
    samples_.clear();
}

void TSpeedMeter::Add(std::int64_t nowMs, std::uint64_t bytes) {
    // Without this, the unsigned subtraction in BytesPerSecond could wrap.
    if (!samples_.empty() && (bytes < samples_.back().bytes || nowMs < samples_.back().ms)) samples_.clear();
    samples_.push_back({nowMs, bytes});
    // Keep one sample at or beyond the window's start, so the span covers it.
    while (samples_.size() > 2 && nowMs - samples_[1].ms >= kWindowMs) samples_.pop_front();
}

double TSpeedMeter::BytesPerSecond() const {
    if (samples_.size() < 2) return 0.0;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const std::int64_t span = last.ms - first.ms;
    if (span < kMinSpanMs) return 0.0;
    // Counts of 1000 and 251000 taken 500 ms apart give 500000.
    return static_cast<double>(last.bytes - first.bytes) * 1000.0 / static_cast<double>(span);
}
