#pragma once
#include <cstdint>
#include <string>

// The status line of a tick: the worker's counts and the number of jobs
// waiting, e.g. "Content-Length : 2000 , que: 2, last byte: 500, progress: 25%".
// The progress figure is lastByte * 100 / contentLength (or / 1000 when no
// length is known), formed in 64 bits so counts near 2^32 cannot overflow.
std::string FormatStatusLine(std::uint32_t contentLength, std::int32_t queued, std::uint32_t lastByte);
