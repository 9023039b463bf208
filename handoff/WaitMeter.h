#pragma once
#include <cstdint>
#include <string>

#include "handoff/JobStatus.h"

// The one-line meter a waiting client ("hopvane --wait") keeps on a
// terminal: " 42%  12.3 MiB of 29.0 MiB  1.2 MiB/s  0:12 left" while the
// body arrives, what is known of it while the length or the speed is not,
// and the queue's words before it starts or while it is paused.
std::string WaitMeterLine(const JobStatus& status);

// "512 B", "10.0 KiB", "12.3 MiB", "1.5 GiB".
std::string MeterBytes(std::uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string MeterDuration(std::uint64_t seconds);
