#include "handoff/JobWait.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/Sleep.h"
#include "handoff/JobSlot.h"
#include "handoff/JobStatus.h"
#include "handoff/ProcessState.h"
#include "handoff/StartupSteps.h"
#include "handoff/StatusFolder.h"
#include "handoff/WaitMeter.h"

namespace {

// The server writes a state at most twice a second; a tenth of that keeps
// the meter and the exit prompt without costing anything.
constexpr unsigned kPollMs = 100;
// A server that writes its last state and ends at once is read before this
// runs out; one that is gone this long has ended before the download.
constexpr unsigned kNoServerGraceMs = 2000;

struct WaitState {
    StatusFolder folder;
    // Written right before each post, read after the hand-off; one thread.
    std::int64_t postedNs = 0;
};

WaitState& State() {
    static WaitState state;
    return state;
}

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The journal's witness as the hand-off asks it, noting each post's moment.
class PostClock : public PostWitness {
public:
    explicit PostClock(std::unique_ptr<PostWitness> inner) : inner_(std::move(inner)) {}
    void BeforePost() override {
        if (inner_) inner_->BeforePost();
        State().postedNs = SteadyNs();
    }
    bool GainedJob(const JobTexts& job) override { return inner_ && inner_->GainedJob(job); }

private:
    std::unique_ptr<PostWitness> inner_;
};

// The request's files go with the client, whichever way it ends here.
class RequestFiles {
public:
    RequestFiles(const StatusFolder& folder, std::string stem) : folder_(folder), stem_(std::move(stem)) {}
    ~RequestFiles() {
        folder_.Remove(stem_ + StatusFolder::kRequestSuffix);
        folder_.Remove(stem_ + StatusFolder::kStateSuffix);
        folder_.Remove(stem_ + StatusFolder::kLockSuffix);
    }
    RequestFiles(const RequestFiles&) = delete;
    RequestFiles& operator=(const RequestFiles&) = delete;

private:
    const StatusFolder& folder_;
    std::string stem_;
};

// The meter on standard error, drawn over itself with a carriage return.
class Meter {
public:
    Meter() : on_(isatty(STDERR_FILENO) == 1) {}
    ~Meter() { Clear(); }
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    void Show(const std::string& line) {
        if (!on_ || line == shown_) return;
        std::string text = "\r" + line;
        // Spaces over what a longer line before left.
        if (line.size() < shown_.size()) text += std::string(shown_.size() - line.size(), ' ');
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        shown_ = line;
    }
    // Leaves the line empty for what is said next.
    void Clear() {
        if (!on_ || shown_.empty()) return;
        std::fputs(("\r" + std::string(shown_.size(), ' ') + "\r").c_str(), stderr);
        std::fflush(stderr);
        shown_.clear();
    }

private:
    bool on_;
    std::string shown_;
};

int Report(const JobStatus& status) {
    switch (status.phase) {
        case JobPhase::Finished:
            std::printf("%s\n", status.path.c_str());
            std::fflush(stdout);
            return kExitJobPublished;
        case JobPhase::Cancelled:
            std::fprintf(stderr, "hopvane: the download was cancelled%s%s\n", status.reason == "cancelled" ? "" : ": ",
                         status.reason == "cancelled" ? "" : status.reason.c_str());
            return kExitJobCancelled;
        default:
            std::fprintf(stderr, "hopvane: the download failed: %s\n",
                         status.reason.empty() ? "no reason given" : status.reason.c_str());
            return kExitJobFailed;
    }
}

}  // namespace

void PrepareWait() {
    WaitState& state = State();
    if (!state.folder.Open(JobSlot::DefaultName()))
        EndNotHandedOver("--wait has no status folder: " + state.folder.why());
    auto inner = postWitnessFactory;
    postWitnessFactory = [inner] { return std::make_unique<PostClock>(inner ? inner() : nullptr); };
}

int WaitForJob(const JobTexts& job) {
    WaitState& state = State();
    const StatusFolder& folder = state.folder;
    const std::string stem = std::to_string(getpid()) + "-" + std::to_string(SteadyNs());
    // The lock first: a request whose lock nobody holds is one whose client
    // has gone, and the server removes it.
    const TUniqueFd alive = folder.HoldLock(stem + StatusFolder::kLockSuffix);
    const RequestFiles files(folder, stem);
    // Without the moment of a post (none was seen) any older download of
    // the same texts could be taken for this one.
    if (state.postedNs == 0 || !alive ||
        !folder.Write(stem + StatusFolder::kRequestSuffix, FormatWaitRequest({state.postedNs, JobKey(job)}))) {
        std::fprintf(stderr, "hopvane: the job was handed over, but its end cannot be waited for in %s\n",
                     folder.path().c_str());
        return kExitHandedOver;
    }
    Meter meter;
    unsigned noServerMs = 0;
    for (;;) {
        if (const auto text = folder.Read(stem + StatusFolder::kStateSuffix)) {
            if (const auto status = ParseJobStatus(*text)) {
                if (Ended(status->phase)) {
                    meter.Clear();
                    return Report(*status);
                }
                meter.Show(WaitMeterLine(*status));
            }
        }
        noServerMs = folder.IsLocked(StatusFolder::kServerLock) ? 0 : noServerMs + kPollMs;
        if (noServerMs >= kNoServerGraceMs) {
            meter.Clear();
            std::fprintf(stderr, "hopvane: the Hopvane server ended before the download did; the job was handed over\n");
            return kExitHandedOver;
        }
        Sleep(kPollMs);
    }
}
