#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Whole reads and writes on a file descriptor, with interrupted calls
// resumed, and the whole read of a small file by its path.

// Writes all of `data`; 0, or the errno of the call that failed (EIO when
// a write took nothing).
int WriteAll(int fd, std::string_view data);

// Appends to *out what the descriptor holds up to its end, at most `limit`
// bytes; 0, or the errno of the read that failed (*out then holds what came
// before it).
int ReadAll(int fd, std::string* out, std::size_t limit);

// Reads the regular file at `path` whole into *out (replacing it). The open
// never blocks and anything but a regular file is refused, so that a FIFO
// or a device put where a settings file belongs cannot hold the caller up
// or feed it without end. 0, or an errno: ENOENT when nothing is there,
// EINVAL when it is not a regular file.
int ReadRegularFile(const std::string& path, std::string* out);
