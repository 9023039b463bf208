#pragma once
#include <string>

// Where a finished download goes, on this platform's paths.

// True for an absolute path, which is used as it stands.
bool HasDrivePart(const std::string& path);
// What follows the last "/"; the whole text when it has none.
std::string FileNamePart(const std::string& path);
