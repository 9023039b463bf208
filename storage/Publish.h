#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct stat;

// Puts a whole body under its final name in a folder without replacing
// anything there, trying the ways a file system may offer in turn:
//  1. a hard link from the open descriptor itself (linkat through
//     /proc/self/fd/N): the very file we wrote, whatever happened to its
//     hidden name meanwhile;
//  2. renameat2(RENAME_NOREPLACE) of the hidden name, taken only while that
//     name still is our file;
//  3. a copy into a file created new and synced.
// A taken name moves on to "stem (1).ext", "stem (2).ext", ...

struct TPublishTarget {
    int dirFd = -1;
    int fd = -1;             // the body, whole and synced
    std::string hiddenName;  // its name in the folder until now
    std::string name;        // the name it should have
};

struct TPublished {
    int error = 0;     // 0, or the errno of the last way tried
    std::string name;  // the name it has now
    std::uint64_t inode = 0;
};

// Called before the body can appear under `name` (or a numbered
// alternative of it) as the file with inode `inode`, so that the caller
// can note that durably first; called again when the copy brings a new
// inode. The published file has the body's modification time, a copy too.
using TPublishNote = std::function<void(const std::string& name, std::uint64_t inode)>;

// Publishes `target` and, once the body has its name, removes the hidden
// name when that still is our file. Syncs the folder. On failure the
// hidden file is left as it was.
TPublished PublishBody(const TPublishTarget& target, const TPublishNote& note);

// The modification time of `st` in nanoseconds.
std::uint64_t ModifiedNs(const struct stat& st);

// True when `name` in `dirFd` is a regular file of ours with inode `inode`,
// modification time `timeNs` and `size` bytes: a body published earlier,
// still as it was written.
bool IsPublishedBody(int dirFd, const std::string& name, std::uint64_t inode, std::uint64_t timeNs,
                     std::uint64_t size);
