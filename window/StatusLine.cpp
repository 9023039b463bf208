/*
 * Formats one status line, with progress as a whole percentage rounded down.
 */
#include "window/StatusLine.h"

#include <cinttypes>
#include <cstdio>

std::string FormatStatusLine(std::uint64_t contentLength, std::int32_t queued, std::uint64_t lastByte) {
    __extension__ using TWide = unsigned __int128;
    // Avoids dividing by zero: with no length, 500 bytes show as 50%.
    const TWide divisor = contentLength != 0 ? contentLength : 1000;
    const TWide progress = TWide{lastByte} * 100 / divisor;
    // Only a count far beyond its length could pass 2^64 - 1 here.
    const std::uint64_t shown = progress > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(progress);
    // Ample room: the fixed text and four numbers at their longest stay under 130 characters.
    char text[200];
    std::snprintf(text, sizeof text,
                  "Content-Length : %" PRIu64 " , que: %" PRId32 ", last byte: %" PRIu64
                  ", progress: %" PRIu64 "%%",
                  contentLength, queued, lastByte, shown);
    return text;
}
