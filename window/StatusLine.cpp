#include "window/StatusLine.h"

#include <cinttypes>
#include <cstdio>

std::string FormatStatusLine(std::uint32_t contentLength, std::int32_t queued, std::uint32_t lastByte) {
    const std::uint64_t divisor = contentLength != 0 ? contentLength : 1000;
    const std::uint64_t progress = std::uint64_t{lastByte} * 100 / divisor;
    char text[160];
    std::snprintf(text, sizeof text,
                  "Content-Length : %" PRIu32 " , que: %" PRId32 ", last byte: %" PRIu32
                  ", progress: %" PRIu64 "%%",
                  contentLength, queued, lastByte, progress);
    return text;
}
