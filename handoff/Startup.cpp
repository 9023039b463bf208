#include "handoff/Startup.h"

#include <curl/curl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "base/Params.h"
#include "handoff/ClientHandOff.h"
#include "handoff/CommandLine.h"
#include "handoff/JobTextCheck.h"
#include "handoff/ProcessState.h"

namespace {

[[noreturn]] void EndNotHandedOver(const std::string& why) {
    std::fprintf(stderr, "hopvane: the job was not handed over: %s\n", why.c_str());
    std::exit(kExitNotHandedOver);
}

// A job from the command line as the caller meant it, or the end of the
// process: paths anchored in the caller's working folder, every text whole.
void SettleJob(JobTexts& job) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
        AnchorJobPaths(job, cwd);
    } else {
        JobTexts anchored = job;
        AnchorJobPaths(anchored, "/");
        if (anchored.outFolder != job.outFolder || anchored.outFile != job.outFile)
            EndNotHandedOver("the working folder is gone, so a relative -d or -o means nothing");
    }
    const std::string refusal = RefusalOfJob(job);
    if (!refusal.empty()) EndNotHandedOver(refusal);
}

void QueueOwnJob(const JobTexts& job) {
    auto record = std::make_unique<JobRecord>();
    std::memset(record.get(), 0, sizeof(JobRecord));
    WriteJobTexts(*record, job);
    jobQueue->push_back(std::move(record));
}

}  // namespace

void StartupProc() {
    jobQueue = std::make_unique<JobQueue>();

    std::vector<std::string> args;
    for (int i = 1; i <= ParamCount(); ++i) args.push_back(ParamStr(i));

    if (!jobSlot.Open()) {
        std::fprintf(stderr, "Could not create file mapping object (%d).\n", jobSlot.error());
        if (!jobSlot.refusal().empty())
            std::fprintf(stderr, "hopvane: the job slot is refused: %s\n", jobSlot.refusal().c_str());
        // Without a slot a job can go nowhere: say so instead of dropping it.
        if (!ParseCommandLine(args, false).job.url.empty()) EndNotHandedOver("there is no job slot");
        return;
    }
    if (jobSlot.created()) {
        createdSlot = 1;
        instanceRole = ROLE_SERVER;
    } else {
        instanceRole = ROLE_CLIENT;
    }
    slotView = jobSlot.view();

    CommandLine cl = ParseCommandLine(args, instanceRole == ROLE_SERVER);
    const bool hasUrl = !cl.job.url.empty();
    // Before anything is launched, posted or queued.
    if (hasUrl) SettleJob(cl.job);

    if (cl.launchServer) {
        instanceRole = ROLE_CLIENT;
        if (slotView && !LaunchServer(jobSlot, true, ServerProgram(ParamStr(0))) && hasUrl)
            EndNotHandedOver("the server could not be started");
    }
    if (cl.serverRequested) serverRequested = 1;
    if (!hasUrl) return;

    if (instanceRole == ROLE_SERVER) {
        // The first process with a URL serves it itself, as its first job.
        QueueOwnJob(cl.job);
        curl_global_init(CURL_GLOBAL_ALL);
        curlInitialized = true;
        return;
    }
    if (!slotView) EndNotHandedOver("the job slot could not be mapped");
    const std::string why =
        HandJobOver(jobSlot, cl.job, cl.launchIfNoServer || cl.launchServer, ServerProgram(ParamStr(0)));
    if (why.empty()) std::exit(kExitHandedOver);
    EndNotHandedOver(why);
}
