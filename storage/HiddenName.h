#pragma once
#include <string>

struct stat;

// The hidden names a download's body and its resume record live under in
// the output folder until the body is published.
struct THiddenNames {
    std::string data;    // ".hopvane-<id>.part"
    std::string record;  // ".hopvane-<id>.resume"
};

// Names that derive from the job alone (its URL and folder), so the same
// job run again, also by a later process, finds them. Anyone can work them
// out: for folders that only their owner can write.
THiddenNames JobHiddenNames(const std::string& url, const std::string& folder);

// Names from a key of kHiddenKeyLength lower-case hexadecimal digits, drawn
// from the kernel's random source by NewHiddenKey: nobody can guess them,
// so a resume finds them only where the key was kept.
constexpr std::size_t kHiddenKeyLength = 32;
std::string NewHiddenKey();
// True for a text NewHiddenKey could have made; only such a text ever
// becomes part of a file name.
bool IsHiddenKey(const std::string& text);
THiddenNames KeyHiddenNames(const std::string& key);

// True when users other than us can create, remove or rename entries in
// the folder `st` describes: it is group- or world-writable, sticky (the
// mark of a folder shared on purpose, as /tmp), or not ours at all.
bool OthersCanWrite(const struct stat& st);
