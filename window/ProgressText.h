#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The texts of the progress column, as pure functions. Sizes use decimal
// units (1 kB = 1000 bytes), as file managers on Linux show them.

// "512 B", "1.5 kB", "12.4 MB", "3.0 GB": one decimal from kB up.
std::string FormatSize(std::uint64_t bytes);

// FormatSize of a rate, with "/s": "12.4 MB/s".
std::string FormatSpeed(double bytesPerSecond);

// "0:04", "1:23", "59:59", "1:00:00", "27:46:40": minutes and seconds,
// with hours in front from an hour on.
std::string FormatDuration(std::uint64_t seconds);

// "1:23 left", rounded up to the second; nothing when the length is
// unknown (0), the rate is unknown or zero, or nothing is left.
std::optional<std::string> TimeLeftText(std::uint64_t got, std::uint64_t length, double bytesPerSecond);

// After a download: "50.0 MB in 0:04" (the time rounded to the second).
std::string DoneText(std::uint64_t bytes, double seconds);

// The bar's percentage of the announced length, 0 to 100; nothing when no
// length is known (the bar then shows that it is busy).
std::optional<int> ProgressPercent(std::uint64_t got, std::uint64_t length);
