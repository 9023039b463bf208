/*
 * Starts a server process and polls the slot until its state is SLOT_FREE, the child has ended or
 * the time is up. Success and failure share one tail, which releases the writer lock.
 */
#include "handoff/ServerLaunch.h"

#include <csignal>

#include "base/ProcessLaunch.h"
#include "base/ShowMessage.h"
#include "base/Sleep.h"
#include "handoff/JobSlot.h"

namespace {

void ShowLaunchFailure(LaunchResult r) {
    switch (r) {
    case LaunchResult::OutOfMemory: ShowMessage("out of memory"); break;
    case LaunchResult::BadFormat: ShowMessage("bad format"); break;
    case LaunchResult::FileNotFound: ShowMessage("file not found"); break;
    case LaunchResult::PathNotFound: ShowMessage("path not found"); break;
    default: break;
    }
}

}  // namespace

bool LaunchServerAndWait(JobSlot& slot, const std::string& program) {
    pid_t pid = -1;
    LaunchResult r = LaunchDetached(program, "-s", &pid);
    ShowLaunchFailure(r);
    bool served = false;
    if (r == LaunchResult::Started) {
        for (unsigned waited = 0;; waited += 100) {
            // Looked at before the child, so a server found serving counts even if it has ended
            // since.
            if (slot.LoadState() == SLOT_FREE) {
                served = true;
                break;
            }
            if (ChildHasEnded(pid)) break;
            if (waited >= kLaunchTimeoutMs) {
                kill(pid, SIGTERM);
                break;
            }
            Sleep(100);
        }
    }
    // Only a state still at SLOT_LAUNCHING is reset, and before the unlock, while no other writer
    // can hold the slot.
    if (!served) slot.CompareExchangeState(SLOT_LAUNCHING, SLOT_NEW);
    slot.UnlockWriter();
    return served;
}
