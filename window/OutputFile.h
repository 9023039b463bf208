#pragma once
#include <cstddef>
#include <string>

// Where a finished download goes, on this platform's paths.

// True for an absolute path, which is used as it stands.
bool HasDrivePart(const std::string& path);
// What follows the last "/"; the whole text when it has none.
std::string FileNamePart(const std::string& path);

// Writes `size` bytes from `data` to `path` (created or truncated). Every
// step is checked; on failure a regular file that was opened is removed
// again, so no partial file stays behind, and the result is false.
bool WriteWholeFile(const std::string& path, const unsigned char* data, std::size_t size);
