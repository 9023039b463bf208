#pragma once
#include <cstddef>

// libcurl's header function for the worker, once per header line (line end
// included, no NUL). Logs the line and takes from it the status code (and
// `failed` above 206), the offered file name and the Content-Length, which
// sizes the body block to exactly contentLength + 1 bytes. `record` is the
// TThreadCurl. Returns size * count, or 0 (libcurl's write error) when the
// block cannot be resized. Never throws.
std::size_t HeaderCallback(char* line, std::size_t size, std::size_t count, void* record);
