/*
 * Judges paths by their text alone, without asking the disk.
 */
#include "downloads/OutputFile.h"

bool HasDrivePart(const std::string& path) {
    return !path.empty() && path.front() == '/';
}

std::string FileNamePart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "a/" gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
