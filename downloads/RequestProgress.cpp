#include "downloads/RequestProgress.h"

bool MadeProgress(std::uint64_t from, std::uint64_t to, std::chrono::milliseconds lasted, const TProgressRule& rule) {
    if (to <= from) return false;
    // A short request (a dropped connection, say) counts by its bytes alone.
    if (lasted < rule.window || lasted.count() <= 0) return true;
    // In double: the byte counts may be near 2^63, and the boundary case
    // (exactly the rate) is exact for any realistic window.
    const double bytesPerSecond = static_cast<double>(to - from) * 1000.0 / static_cast<double>(lasted.count());
    return bytesPerSecond >= static_cast<double>(rule.minBytesPerSecond);
}
