#pragma once
#include <cstdint>
#include <optional>
#include <string>

// What is known about a partial file, kept beside it so that a download cut
// off by a crash, a kill or a power cut resumes where the disk stands.
struct TResumeRecord {
    std::string url;
    // The response's ETag, else its Last-Modified; empty when it had neither.
    std::string validator;
    std::uint64_t length = 0;  // the announced length, 0 when none came
    std::uint64_t bytes = 0;   // bytes from 0 known to be on disk (synced)
};

// The record as a few text lines; ParseResumeRecord reads them back and
// refuses anything else (nullopt), a text cut short included.
std::string FormatResumeRecord(const TResumeRecord& record);
std::optional<TResumeRecord> ParseResumeRecord(const std::string& text);

// Replaces the record `name` in the folder `dirFd` whole: written to a
// temporary file beside it, synced, then renamed over it. 0 or an errno.
int WriteResumeRecord(int dirFd, const std::string& name, const TResumeRecord& record);
// The record `name` in `dirFd`; nullopt when it is missing or unsound.
std::optional<TResumeRecord> ReadResumeRecord(int dirFd, const std::string& name);
