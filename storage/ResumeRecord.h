#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "segments/RangeSet.h"

// What is known about a partial file, kept beside it so that a download cut
// off by a crash, a kill or a power cut resumes where the disk stands.
struct TResumeRecord {
    std::string url;
    // The response's ETag, else its Last-Modified; empty when it had neither.
    std::string validator;
    std::uint64_t length = 0;  // the announced length, 0 when none came
    std::uint64_t bytes = 0;   // bytes from 0 known to be on disk (synced)
    // A body fetched in segments: every range known to be on disk (synced),
    // `bytes` among them; empty for a body fetched over one connection.
    TRangeSet ranges{};
    // Set once the body is whole (`bytes` long) and synced and its publish
    // has begun: the name chosen for it in the folder (where that was
    // taken, the published file has a numbered alternative of it), and the
    // inode and modification time (ns) the published file has. A restart
    // that finds it finishes the job from the disk instead of fetching the
    // body again.
    std::string published{};
    std::uint64_t publishedInode = 0;
    std::uint64_t publishedTime = 0;
};

// The record as a few text lines; ParseResumeRecord reads them back and
// refuses anything else (nullopt), a text cut short included.
std::string FormatResumeRecord(const TResumeRecord& record);
std::optional<TResumeRecord> ParseResumeRecord(const std::string& text);

// Replaces the record `name` in the folder `dirFd` whole: written to a
// temporary file beside it (created new, never one found there), synced,
// then renamed over it. The folder itself is not synced. 0 or an errno.
int WriteResumeRecord(int dirFd, const std::string& name, const TResumeRecord& record);
// The record `name` in `dirFd`; nullopt when it is missing or unsound, or
// is not a regular file of ours with one link.
std::optional<TResumeRecord> ReadResumeRecord(int dirFd, const std::string& name);
