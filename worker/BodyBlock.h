#pragma once
#include <cstdint>

class TThreadCurl;

// Largest block the 32-bit counters can describe: bufferSize holds at most
// 2^32 - 1, so at most 2^32 - 2 body bytes plus the spare byte.
constexpr std::uint64_t kMaxBlockSize = 0xFFFFFFFFull;

// Resizes the worker's body block to exactly `size` bytes through its
// resize hook. On success `buffer` and `bufferSize` describe the new block;
// on failure the log gets the out-of-memory line and both stay as they were.
bool ResizeBodyBlock(TThreadCurl& worker, std::uint64_t size);

