#pragma once
#include <functional>
#include <string>

#include "handoff/JobRecord.h"

// The native messaging host: what a browser starts for its extension's port.
// It lives as long as the port (the end of its standard input), answers
// every message in turn and never waits for a download.

// Hands one checked job to the server; the empty text once the server has
// taken it in, else why not.
using JobHandOff = std::function<std::string(const JobTexts&)>;

// Exit codes of the host.
constexpr int kHostPortClosed = 0;    // the port closed between messages
constexpr int kHostStreamBroken = 2;  // a frame was cut short or too long, or a read or write failed

// Serves one port: reads frames from `in` and writes one answer frame to
// `out` for each, until `in` ends. A frame that cannot be read whole (cut
// short, too long, a failed read) is answered with an error and ends the
// port, since what follows it can no longer be told apart; an empty frame
// or a message that is refused is answered and the port goes on.
int ServeBrowserPort(int in, int out, const JobHandOff& handOff);

// The whole host process on its standard streams, handing jobs over as
// "hopvane -c" does and launching `serverProgram` when no server runs.
// Standard output carries only frames: anything else the process might
// print goes to standard error. Returns the exit code.
int RunNativeHost(const std::string& serverProgram);

// The host's executable beside the program in `programDir`.
constexpr const char* kHostProgramName = "hopvane-browser-host";
