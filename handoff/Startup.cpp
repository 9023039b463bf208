/*
 * Settles at start-up whether this process serves or hands its job over. The process that creates
 * the slot becomes the server and queues its own job; one that finds it there is a client, which
 * posts its job through HandJobOver and exits. The role, slot view and queue are left in the
 * process-wide values.
 */
#include "handoff/Startup.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Params.h"
#include "handoff/ClientHandOff.h"
#include "handoff/CommandLine.h"
#include "handoff/JobWait.h"
#include "handoff/ProcessState.h"
#include "handoff/StartupSteps.h"

namespace {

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
        ReportNoSlot(jobSlot);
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
    if (hasUrl) SettleJobOrEnd(cl.job);
    // Must come before HandJobOver: it wraps postWitnessFactory to note the moment of the post,
    // without which WaitForJob gives up at once.
    if (hasUrl && cl.wait) PrepareWait();

    if (cl.launchServer) {
        // Even the slot's creator becomes a client here, so its job goes to the launched server
        // and not into its own queue.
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
    // An empty text means handed over. The exit code is then 1, or with --wait what WaitForJob
    // returns, such as 0 for a published file.
    if (why.empty()) std::exit(cl.wait ? WaitForJob(cl.job) : kExitHandedOver);
    EndNotHandedOver(why);
}
