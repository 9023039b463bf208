#pragma once
#include <cstddef>

// libcurl's header function for the worker, once per header line (line end
// included, no NUL). Logs the line and takes from it the status code (and
// `failed` above 206), the offered file name, the Content-Length (beyond
// 2^63 - 1 the download fails), the Content-Range and the validators (ETag,
// Last-Modified). `record` is the TTransferRecord. Returns size * count. Never
// throws.
std::size_t HeaderCallback(char* line, std::size_t size, std::size_t count, void* record);
