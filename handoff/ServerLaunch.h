#pragma once
#include <string>

class JobSlot;

// Launches `program` (ServerProgram of ClientHandOff) with the single
// argument "-s" and waits (100 ms polls) until it serves the slot. The caller holds the
// slot's writer lock and has stored SLOT_LAUNCHING. A launch that cannot
// start shows why ("out of memory", "bad format", "file not found" or
// "path not found"); a launched process that ends, or that does not serve
// within kLaunchTimeoutMs, also counts as failed. On failure the launch
// state is given up (the slot goes back to SLOT_NEW). The writer lock is
// released in every case.
bool LaunchServerAndWait(JobSlot& slot, const std::string& program);

// A launched server that has not served by then is taken for dead.
constexpr unsigned kLaunchTimeoutMs = 30000;
