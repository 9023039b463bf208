#pragma once
#include <string>

// The command-line front end's start, after "--help", "--version" and the
// browser options have been answered: the decision that StartupProc makes,
// taken without Qt. A process with a job for a running server (or with
// "-c", which launches one) hands the job over here and ends with its exit
// code; a job that is refused ends here too. Every other process (no URL
// at all, or a URL while no server runs, which this process then serves
// itself) becomes `windowProgram` with its own arguments and environment,
// holding nothing of the slot, so the window program's StartupProc finds
// the slot as this process found it and decides the same.
[[noreturn]] void RunFrontEnd(const std::string& windowProgram);
