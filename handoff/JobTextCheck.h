#pragma once
#include <string>
#include <string_view>

#include "handoff/JobRecord.h"

// Checks of a job's texts before it goes anywhere. Every text must fit its
// slot field whole (a cut URL or cookie would fetch the wrong thing), and
// the texts that become request headers must not hold CR, LF or NUL, which
// would end the header line and start another on the wire.

// True when `value` can be sent as one header line's value.
bool IsSafeHeaderValue(std::string_view value);

// Why the job cannot be taken as it stands, naming the option ("-k
// (cookie) is longer than 4095 bytes"; each field carries its size less
// the terminating zero), or the empty text when it can.
std::string RefusalOfJob(const JobTexts& job);

// Makes a relative output folder, and a relative output path (an -o with a
// "/" in it), absolute against `workDir`, so that they name what the caller
// meant wherever the server runs. A bare output name stays a name; empty
// and absolute texts stay as they are.
void AnchorJobPaths(JobTexts& job, const std::string& workDir);
