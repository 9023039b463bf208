#pragma once
#include <string>
#include <string_view>

// Replaces the file at `path` by `data` so that the old contents stay whole
// whatever fails: the bytes go to a new temporary file in the same folder
// (mode 0600: these files hold URLs, whose query may carry a token), every
// write, the fsync and the close are checked, the temporary file is renamed
// over `path` and the folder is synced. A symbolic link at `path` is
// followed, so the file it names is the one replaced.
//
// When an earlier call of this process replaced the same file with the same
// bytes and the file has not changed since (same inode, size and ctime),
// nothing is written: the bytes are already on disk, synced.
//
// False, with `path` untouched and no temporary file left behind, when any
// step fails, or when `path` names something other than a regular file or a
// file that is marked read-only (no write permission bit at all: the user's
// "leave this alone" holds for every account, root's included).
bool ReplaceFileDurably(const std::string& path, std::string_view data);
