#pragma once
#include <string>

#include "handoff/JobRecord.h"

class JobSlot;

// The steps of start-up that the window's StartupProc and the command-line
// front end share, so that both say and decide the same.

// Ends the process with kExitNotHandedOver, saying why on standard error.
[[noreturn]] void EndNotHandedOver(const std::string& why);

// Anchors the job's relative paths in the caller's working folder and
// checks its texts (RefusalOfJob). Returns why the job cannot go anywhere
// as the caller meant it, or the empty text when it can.
std::string SettleJob(JobTexts& job);

// The same, ending the process when the job cannot go anywhere.
void SettleJobOrEnd(JobTexts& job);

// Says on standard error why `slot` could not be opened.
void ReportNoSlot(const JobSlot& slot);
