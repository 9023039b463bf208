#pragma once
#include <cstddef>

// libcurl's write function for the worker. In a header-only request it only
// counts the header text in lastByte and writeOffset. In a data request it
// first checks where the response's body belongs (a 200 to a range is
// stored from byte 0; a 206 where its Content-Range says, or refused), then
// writes the chunk into the output file at writeOffset and counts it.
// `record` is the TTransferRecord. Returns the chunk's size, or 0 (libcurl's
// write error) for a refused range or length, or a failed write
// (`writeError` then holds its errno).
std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* record);
