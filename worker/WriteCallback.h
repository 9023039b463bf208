#pragma once
#include <cstddef>

// libcurl's write function for the worker: appends the chunk to the body
// block at writeOffset (growing the block to exactly what it needs) and
// counts it in lastByte and writeOffset. `record` is the TThreadCurl.
// Returns the chunk's size, or 0 (libcurl's write error) when the block
// cannot hold it or a refused Content-Length came in this request.
std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* record);
