#pragma once
#include "handoff/JobRecord.h"

// "hopvane --wait": a client that stays after its hand-off until its job
// has ended, and says how through its exit code. It learns that through
// the status folder (StatusFolder, JobStatus), so it needs neither a
// display nor a session bus.

// The file was published; its path is on standard output.
constexpr int kExitJobPublished = 0;
// The download failed; the reason is on standard error.
constexpr int kExitJobFailed = 3;
// The download was cancelled (or its row removed before it ran).
constexpr int kExitJobCancelled = 4;
// A job handed over whose end could not be learnt (its server ended
// first) ends the client with kExitHandedOver, as without --wait.

// Before the hand-off: opens the status folder, ending the process with
// kExitNotHandedOver when there is none (nobody could tell this client its
// job's end), and notes the moment of each of this process's posts.
void PrepareWait();

// After the hand-off of `job` (its texts as posted): asks its server for
// the download it made of it, shows a one-line meter on standard error
// while that is a terminal, and returns the exit code above, or
// kExitHandedOver when the server ended first.
int WaitForJob(const JobTexts& job);
