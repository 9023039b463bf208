#include "handoff/ClientHandOff.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/Sleep.h"
#include "handoff/JobSlot.h"
#include "handoff/ProcessState.h"
#include "handoff/ServerLaunch.h"

namespace {

// A server that comes up and dies again before taking the job in gets a
// few more launches, not an endless round of them.
constexpr int kMaxRelaunches = 2;

// "1234 (hopvane)": a pid with the command name the kernel keeps for it.
std::string DescribeProcess(pid_t pid) {
    std::string name;
    if (FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, comm)) name = buf;
        std::fclose(comm);
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return std::to_string(pid) + (name.empty() ? std::string() : " (" + name + ")");
}

// The witness a hand-over asks when its server dies after the post, lent
// to the slot for one HandJobOver.
class WitnessInSlot {
public:
    explicit WitnessInSlot(JobSlot& slot)
        : slot_(slot), witness_(postWitnessFactory ? postWitnessFactory() : nullptr) {
        slot_.SetPostWitness(witness_.get());
    }
    ~WitnessInSlot() { slot_.SetPostWitness(nullptr); }
    WitnessInSlot(const WitnessInSlot&) = delete;
    WitnessInSlot& operator=(const WitnessInSlot&) = delete;

private:
    JobSlot& slot_;
    std::unique_ptr<PostWitness> witness_;
};

}  // namespace

std::string ServerProgram(const std::string& program) {
    const char* exe = std::getenv("HOPVANE_TEST_EXE");
    return exe && *exe ? std::string(exe) : program;
}

bool LaunchServer(JobSlot& slot, bool creator, const std::string& serverProgram) {
    // The writer lock keeps the LAUNCHING state from being taken for
    // abandoned while we live.
    for (unsigned waited = 0; !slot.TryLockWriter(); waited += 100) {
        if (!creator && slot.ServerAlive()) return true;       // another launch won
        if (waited >= JobSlot::kStallTimeoutMs) return false;  // a writer that never ends
        Sleep(100);
    }
    if (!creator && slot.ServerAlive()) {
        slot.UnlockWriter();
        return true;
    }
    slot.StoreState(SLOT_LAUNCHING);
    // Only now may others see that no server holds the slot.
    slot.DropServerRole();
    return LaunchServerAndWait(slot, serverProgram);
}

std::string HandJobOver(JobSlot& slot, const JobTexts& job, bool mayLaunch,
                        const std::string& serverProgram) {
    const WitnessInSlot witness(slot);
    int launchesLeft = kMaxRelaunches;
    for (;;) {
        switch (slot.HandOver(job)) {
            case JobSlot::HandOff::Posted:
                return {};
            case JobSlot::HandOff::Stalled:
                return "the Hopvane server does not take jobs in";
            case JobSlot::HandOff::Damaged:
                return "the job slot is damaged and nobody repairs it";
            case JobSlot::HandOff::ClaimHeld:
                return "process " + DescribeProcess(slot.ClaimHolder()) + " has held the job slot's claim for " +
                       std::to_string(JobSlot::kStallTimeoutMs / 1000) + " s without moving (stopped?)";
            case JobSlot::HandOff::Journaled:
                // The job is in the journal of the server that died: the next
                // server runs it, and posting it again would fetch it twice.
                if (!mayLaunch || !LaunchServer(slot, false, serverProgram))
                    std::fprintf(stderr,
                                 "hopvane: the server ended right after queuing the job; it runs at its next start\n");
                return {};
            case JobSlot::HandOff::NoServer:
                break;
        }
        if (!mayLaunch) return "no Hopvane server is running";
        if (launchesLeft-- == 0 || !LaunchServer(slot, false, serverProgram))
            return "the server could not be started";
    }
}

std::string HandJobOverWithLaunch(const JobTexts& job, const std::string& serverProgram) {
    JobSlot slot;
    if (!slot.Open()) {
        const std::string refusal = slot.refusal();
        return refusal.empty() ? "there is no job slot" : "the job slot is refused: " + refusal;
    }
    if (!slot.view()) return "the job slot could not be mapped";
    if (slot.created() && !LaunchServer(slot, true, serverProgram)) return "the server could not be started";
    return HandJobOver(slot, job, true, serverProgram);
}
