#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "handoff/JobRecord.h"

// The two records of the status folder (StatusFolder) and what identifies
// a job in them. A waiting client writes a WaitRequest as "<stem>.wait";
// the server writes the JobStatus of the download it found for it as
// "<stem>.state" whenever that changes. Both are lines of "key value", the
// values with "\\" and line feeds escaped; unknown keys are skipped, so a
// later build may add some.

// Which job a client waits for. The job slot has no room for more than the
// job's texts, so the job is found by those texts and by the moment of its
// post: the first download with these texts that its server made after
// that moment and gave no other client. Posts are one at a time, but a
// second client with the very same texts may post before the first one's
// download is made (the intake journals a job before the list makes its
// download), so either may be given either download of the two; never
// both the same one, even once one client has gone.
struct WaitRequest {
    std::int64_t postedNs = 0;  // the steady clock (CLOCK_MONOTONIC) right before the post
    std::uint64_t jobKey = 0;   // JobKey of the posted texts
};

enum class JobPhase { Waiting, Running, Paused, Finished, Failed, Cancelled };

// How a job stands, as its server last said.
struct JobStatus {
    JobPhase phase = JobPhase::Waiting;
    std::uint64_t bytes = 0;  // body bytes on disk so far
    std::uint64_t total = 0;  // the announced length; 0: not known
    std::uint64_t speed = 0;  // bytes per second; 0: not known
    std::string path;         // Finished: the file published
    std::string reason;       // Failed and Cancelled: why, in the words of the download's row
};

inline bool Ended(JobPhase phase) {
    return phase == JobPhase::Finished || phase == JobPhase::Failed || phase == JobPhase::Cancelled;
}

// A key of the seven texts, so the request need not repeat the cookie.
// Not a secret and not proof against forgery: only this user can write the
// folder.
std::uint64_t JobKey(const JobTexts& job);

std::string FormatWaitRequest(const WaitRequest& request);
// Nothing when a field is missing or unsound.
std::optional<WaitRequest> ParseWaitRequest(const std::string& text);

std::string FormatJobStatus(const JobStatus& status);
// Nothing when the phase is missing or unknown, or a number is unsound.
std::optional<JobStatus> ParseJobStatus(const std::string& text);
