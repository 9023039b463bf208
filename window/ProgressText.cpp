/*
 * Turns byte counts, rates and times into the short texts and the percentage shown for a download.
 * The functions share no state and build on each other: speed, time left and the closing text all
 * go through FormatSize or FormatDuration. Values that give no sensible answer become an empty
 * optional or are held at a limit.
 */
#include "window/ProgressText.h"

#include <cmath>
#include <cstdio>

namespace {
constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
}

std::string FormatSize(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // Move up while the one-decimal text would read 1000.0 or more.
    while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
        // 999960 bytes are 999.96 kB, which would print as "1000.0 kB"; one more division makes it
        // "1.0 MB".
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string FormatSpeed(double bytesPerSecond) {
    // The comparison is false for NaN too, so that and negative rates read as "0 B/s".
    const double rate = bytesPerSecond > 0 ? bytesPerSecond : 0.0;
    return FormatSize(static_cast<std::uint64_t>(std::llround(rate))) + "/s";
}

std::string FormatDuration(std::uint64_t seconds) {
    // 3725 seconds give h = 1, m = 62 % 60 = 2 and s = 5, so "1:02:05".
    const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    char text[48];
    if (h == 0)
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(m),
                      static_cast<unsigned long long>(s));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
    return text;
}

std::optional<std::string> TimeLeftText(std::uint64_t got, std::uint64_t length, double bytesPerSecond) {
    // Ruling out got >= length keeps the unsigned subtraction below from wrapping around.
    if (length == 0 || got >= length || !(bytesPerSecond > 0)) return std::nullopt;
    const double seconds = std::ceil(static_cast<double>(length - got) / bytesPerSecond);
    // A rate of a few bytes per second would give centuries: say so plainly.
    constexpr double kLongest = 100.0 * 3600 - 1;
    // Tested before the cast, so a huge quotient is never converted to an integer.
    if (seconds > kLongest) return std::string("100:00:00+ left");
    return FormatDuration(static_cast<std::uint64_t>(seconds)) + " left";
}

std::string DoneText(std::uint64_t bytes, double seconds) {
    const double whole = seconds > 0 ? std::round(seconds) : 0.0;
    return FormatSize(bytes) + " in " + FormatDuration(static_cast<std::uint64_t>(whole));
}

std::optional<int> ProgressPercent(std::uint64_t got, std::uint64_t length) {
    if (length == 0) return std::nullopt;
    // A body longer than announced stays at 100.
    if (got >= length) return 100;
    // got < length, so got * 100 / length < 100; long double keeps 64-bit counts exact enough.
    return static_cast<int>(static_cast<long double>(got) * 100 / static_cast<long double>(length));
}
