// A stand-in for the server that a launcher starts: the tests point
// HOPVANE_TEST_EXE at this program. It records how it was started, plays
// the server's side of the slot (take over a launch, free the slot, take
// jobs in) and writes what it saw to $HOPVANE_STANDIN_RECORD. It serves
// until it has taken in $HOPVANE_STANDIN_JOBS jobs (default 1; 0 ends it
// right after it has freed the slot) or for at most ten seconds, so that
// it never outlives its test for long.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "StandInRecord.h"
#include "handoff/JobSlot.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kServeFor = std::chrono::seconds(10);

std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        int fd = std::atoi(e.path().filename().c_str());
        // The listing's own descriptor is open only while we list.
        if (fs::read_symlink(e.path(), ec).string().starts_with("/proc/")) continue;
        fds.push_back(fd);
    }
    return fds;
}

}  // namespace

int main(int argc, char** argv) {
    StandInRecord record;
    record.openDescriptors = OpenDescriptors();
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code ec;
        record.streams.push_back(fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string());
    }
    record.ownSession = getsid(0) == getpid();
    record.args.assign(argv + 1, argv + argc);
    const char* out = std::getenv("HOPVANE_STANDIN_RECORD");
    if (!out) return 3;
    const char* jobsWanted = std::getenv("HOPVANE_STANDIN_JOBS");
    const std::size_t wanted = jobsWanted ? std::strtoul(jobsWanted, nullptr, 10) : 1;

    // One line per start, so a test can count the launches.
    std::FILE* launches = std::fopen((std::string(out) + ".launches").c_str(), "a");
    if (launches) {
        std::fprintf(launches, "%d\n", static_cast<int>(getpid()));
        std::fclose(launches);
    }

    JobSlot slot;
    if (!slot.Open() || !slot.view()) {
        record.outcome = "no slot";
    } else if (slot.created()) {
        record.outcome = "created the slot";
    } else if (slot.LoadState() != SLOT_LAUNCHING) {
        record.outcome = "no launch under way";
    } else if (!slot.TakeServerRole()) {
        record.outcome = "another server holds the slot";
    } else if (!slot.CompareExchangeState(SLOT_LAUNCHING, SLOT_FREE)) {
        record.outcome = "the launch was served by another";
    } else {
        record.outcome = "served";
        auto deadline = std::chrono::steady_clock::now() + kServeFor;
        JobRecord job;
        while (record.jobs.size() < wanted && std::chrono::steady_clock::now() < deadline) {
            if (slot.Intake(&job)) record.jobs.push_back(ReadJobTexts(job));
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return WriteStandInRecord(out, record) ? 0 : 4;
}
