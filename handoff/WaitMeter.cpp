/*
 * Turns a job's status into one line of text: WaitMeterLine words the waiting and paused phases
 * directly and otherwise joins amount, speed and time left as far as they are known, formatted by
 * MeterBytes and MeterDuration.
 */
#include "handoff/WaitMeter.h"

#include <cstdio>

std::string MeterBytes(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    // 1048524 bytes print as "1023.9 KiB"; one byte more is 1023.9502 KiB, passes the limit below
    // and prints as "1.0 MiB".
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1023.96 KiB would print as "1024.0 KiB": the next unit says it better.
    while (value >= 1023.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string MeterDuration(std::uint64_t seconds) {
    char text[32];
    // 3723 seconds give h = 1, m = 62 % 60 = 2 and s = 3, so "1:02:03".
    const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(m), static_cast<unsigned long long>(s));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(m),
                      static_cast<unsigned long long>(s));
    return text;
}

std::string WaitMeterLine(const JobStatus& status) {
    switch (status.phase) {
        case JobPhase::Waiting:
            return "waiting in the queue";
        case JobPhase::Paused:
            return "paused, " + MeterBytes(status.bytes) + (status.total ? " of " + MeterBytes(status.total) : "");
        case JobPhase::Finished:
        case JobPhase::Failed:
        case JobPhase::Cancelled:
        case JobPhase::Running:
            break;
    }
    std::string line;
    // A total of 0 means the length is not known. When more bytes came than the total, it is
    // ignored too, and with it the percentage and the time left.
    const bool known = status.total > 0 && status.bytes <= status.total;
    if (known) {
        char percent[8];
        // The cast cuts the fraction off, so 999 of 1000 bytes show as 99%, not 100%.
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(100.0 * static_cast<double>(status.bytes) / static_cast<double>(status.total)));
        line = std::string(percent) + "  " + MeterBytes(status.bytes) + " of " + MeterBytes(status.total);
    } else {
        line = MeterBytes(status.bytes);
    }
    if (status.speed > 0) {
        line += "  " + MeterBytes(status.speed) + "/s";
        const std::uint64_t left = status.total - status.bytes;
        // Rounded up: 10 bytes left at 4 a second give 2 + 1 = 3 seconds. `left` wraps when bytes
        // exceed total, so it is used only when `known`.
        if (known) line += "  " + MeterDuration(left / status.speed + (left % status.speed ? 1 : 0)) + " left";
    }
    return line;
}
