#pragma once
#include <string>

#include "handoff/JobRecord.h"

class JobSlot;

// A client's side of the hand-off as a function: what "hopvane -c URL" does
// between reading its command line and its exit, for callers (the browser's
// host) that hand over more than one job and must go on afterwards.

// The program to start as a server: `program` itself, or the executable
// that HOPVANE_TEST_EXE names (a testing aid for failed launches).
std::string ServerProgram(const std::string& program);

// Marks the slot LAUNCHING and starts `serverProgram -s`, then waits until
// it serves. `creator`: the caller created the slot and still holds the
// server lock (given up here, once LAUNCHING is stored). True when a server
// serves the slot afterwards, also one that another launcher started.
bool LaunchServer(JobSlot& slot, bool creator, const std::string& serverProgram);

// Hands a settled job (its texts fit and its paths are absolute) to the
// server through `slot`, which the caller holds. Returns the empty text once
// the server's intake has taken this very job in; otherwise the reason why
// the job is in no queue. With `mayLaunch`, a slot that no live server
// holds gets a server launched (a few times at most) and the job goes to it.
std::string HandJobOver(JobSlot& slot, const JobTexts& job, bool mayLaunch, const std::string& serverProgram);

// Everything a "-c" client process does for one job, in a slot hold of its
// own that ends on return: opens the slot, launches a server when none
// runs, and hands the job over. Returns as HandJobOver does.
std::string HandJobOverWithLaunch(const JobTexts& job, const std::string& serverProgram);
