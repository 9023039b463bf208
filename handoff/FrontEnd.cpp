#include "handoff/FrontEnd.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/Params.h"
#include "handoff/ClientHandOff.h"
#include "handoff/CommandLine.h"
#include "handoff/JobSlot.h"
#include "handoff/JobWait.h"
#include "handoff/ProcessState.h"
#include "handoff/StartupSteps.h"
#include "handoff/WindowProgram.h"

void RunFrontEnd(const std::string& windowProgram) {
    const std::vector<std::string>& arguments = ProgramArguments();
    const std::vector<std::string> args(arguments.empty() ? arguments.end() : arguments.begin() + 1,
                                        arguments.end());
    auto becomeWindow = [&] { RunWindowProgram(windowProgram, arguments); };

    const CommandLine asClient = ParseCommandLine(args, false);
    // Without a URL the process is a window, or the server a launch waits
    // for ("-s"); the window program opens the slot itself.
    if (asClient.job.url.empty()) becomeWindow();
    // A job that nobody would take in goes to the window program, which
    // serves it as its first job, unless it is refused (that ends here) or
    // "-c" asks this process to launch a server for it.
    JobTexts settled = asClient.job;
    const bool refused = !SettleJob(settled).empty();
    const bool launchOption = asClient.launchIfNoServer;
    if (!refused && !launchOption && !JobSlot::MayBeHeld()) becomeWindow();

    // From here on exactly StartupProc's steps for a process with a URL.
    auto slot = std::make_unique<JobSlot>();
    if (!slot->Open()) {
        ReportNoSlot(*slot);
        EndNotHandedOver("there is no job slot");
    }
    CommandLine cl = ParseCommandLine(args, slot->created());
    SettleJobOrEnd(cl.job);
    if (cl.wait) PrepareWait();
    if (slot->created() && !cl.launchServer) {
        // The server went away since the look above: this process serves.
        // Its hold goes first, so the window program creates the slot anew.
        slot.reset();
        becomeWindow();
    }
    if (cl.launchServer && slot->view() && !LaunchServer(*slot, true, ServerProgram(ParamStr(0))))
        EndNotHandedOver("the server could not be started");
    if (!slot->view()) EndNotHandedOver("the job slot could not be mapped");
    const std::string why =
        HandJobOver(*slot, cl.job, cl.launchIfNoServer || cl.launchServer, ServerProgram(ParamStr(0)));
    if (why.empty()) std::exit(cl.wait ? WaitForJob(cl.job) : kExitHandedOver);
    EndNotHandedOver(why);
}
