#pragma once
#include <string>

// Creates `folder` with its missing parents; a folder that is already there
// counts. False when it cannot be made or a non-folder stands in the way.
bool CreateFolder(const std::string& folder);
