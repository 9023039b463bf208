/*
 * Settles a job's paths and texts before it is handed over: SettleJob returns the reason it cannot
 * go, and SettleJobOrEnd passes a non-empty reason to EndNotHandedOver, which prints it and exits.
 */
#include "handoff/StartupSteps.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "handoff/JobSlot.h"
#include "handoff/JobTextCheck.h"
#include "handoff/ProcessState.h"

void EndNotHandedOver(const std::string& why) {
    std::fprintf(stderr, "hopvane: the job was not handed over: %s\n", why.c_str());
    std::exit(kExitNotHandedOver);
}

std::string SettleJob(JobTexts& job) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
        AnchorJobPaths(job, cwd);
    } else {
        // Without a working folder only a relative path is lost.
        JobTexts anchored = job;
        // Anchoring a copy in "/" only tests for relative paths: a text that comes out changed
        // depended on the lost folder, and `job` itself stays untouched.
        AnchorJobPaths(anchored, "/");
        if (anchored.outFolder != job.outFolder || anchored.outFile != job.outFile)
            return "the working folder is gone, so a relative -d or -o means nothing";
    }
    return RefusalOfJob(job);
}

void SettleJobOrEnd(JobTexts& job) {
    const std::string refusal = SettleJob(job);
    if (!refusal.empty()) EndNotHandedOver(refusal);
}

void ReportNoSlot(const JobSlot& slot) {
    std::fprintf(stderr, "Could not create file mapping object (%d).\n", slot.error());
    if (!slot.refusal().empty()) std::fprintf(stderr, "hopvane: the job slot is refused: %s\n", slot.refusal().c_str());
}
