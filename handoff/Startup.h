#pragma once

// The program's initialisation procedure, run by the application's
// Initialize before any window or display connection exists. Creates the
// job queue, opens the job slot, decides the role and reads the command
// line. A client with a URL hands its job over and ends the process here
// (exit code 1, or kExitNotHandedOver when it could not: no live server, a
// failed launch, a server that takes nothing in, or no slot at all); every
// other process returns and goes on to its window.
void StartupProc();
