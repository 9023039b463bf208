#pragma once
#include <cstdint>
#include <string>

// The status line of a tick: the worker's counts and the number of jobs
// waiting, e.g. "Content-Length : 2000 , que: 2, last byte: 500, progress: 25%".
// The progress figure is lastByte * 100 / contentLength (or / 1000 when no
// length is known), formed in 128 bits so no count up to 2^64 - 1 overflows.
std::string FormatStatusLine(std::uint64_t contentLength, std::int32_t queued, std::uint64_t lastByte);
