#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Whole reads and writes on a file descriptor, with interrupted calls
// resumed.

// Writes all of `data`; 0, or the errno of the call that failed (EIO when
// a write took nothing).
int WriteAll(int fd, std::string_view data);

// Appends to *out what the descriptor holds up to its end, at most `limit`
// bytes; 0, or the errno of the read that failed (*out then holds what came
// before it).
int ReadAll(int fd, std::string* out, std::size_t limit);
