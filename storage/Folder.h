#pragma once
#include <string>

// Creates `folder` with its missing parents; a folder that is already there
// counts. False when it cannot be made or a non-folder stands in the way.
bool CreateFolder(const std::string& folder);

// The folder `path` names when it is one, else its nearest ancestor that
// is, as an absolute path (a relative `path` from the working folder).
// Empty for an empty `path`, or when no such folder can be found.
std::string NearestExistingFolder(const std::string& path);
