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

// Brings the block's pages up to a little past `end` into memory in one
// batch ahead of the copy into them, instead of one page fault per 4 KiB
// page during it (for a 2 GiB body about 0.6 s instead of 1.2 s here).
// Memory still grows only with what has arrived. Best effort: a kernel
// without the request simply faults the pages in one by one.
void PrefaultBodyBlock(TThreadCurl& worker, std::uint64_t end);
