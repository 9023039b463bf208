#include "DownloadFixture.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "downloads/DownloadJob.h"
#include "downloads/DownloadList.h"
#include "handoff/ProcessState.h"
#include "http/TestBody.h"
#include "support/ProcessRunner.h"
#include "worker/LogQueue.h"

namespace {

// Generous: a loaded machine (several suites at once, 2 cores in CI) may
// take seconds for what takes milliseconds alone.
constexpr std::chrono::seconds kRequestBound{30};
// The slice of one wait on the worker's wake-up: the periodic tick that
// backs it, as the window's timer does.
constexpr int kTickMs = 100;

bool Busy(const TDownload& d) {
    const TTransferRecord* r = d.RecordIfMade();
    return r && r->command.load(std::memory_order_acquire) != STEP_NONE;
}

// Waits on `event` in ticks until `done` holds; false after the bound.
bool WaitOn(TEventFd& event, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kRequestBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd p{event.fd(), POLLIN, 0};
        ::poll(&p, 1, kTickMs);
        event.Clear();
    }
    return true;
}

// Waits until `event` has been signalled since its last Clear; false after
// the bound. Without an eventfd (the kernel gave none), until `fallback`.
bool WaitSignalled(TEventFd& event, const std::function<bool()>& fallback) {
    if (event.fd() < 0) return WaitOn(event, fallback);
    const auto deadline = std::chrono::steady_clock::now() + kRequestBound;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{event.fd(), POLLIN, 0};
        if (::poll(&p, 1, kTickMs) > 0) return true;
    }
    return false;
}

}  // namespace

void ResetProcessState() {
    jobQueue.reset();
    slotView = nullptr;
    createdSlot = 0;
    instanceRole = ROLE_NONE;
    serverRequested = 0;
    exitCode = 0;
    logQueue.reset();
}

std::string FreshSlotName() {
    static std::atomic<int> counter{0};
    return "HOPVANE_DL_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

void DownloadFixture::SetUp() {
    ResetProcessState();
    logQueue = std::make_unique<TLogQueue>();
    dir = MakeTempDir("hopvane-dl");
    worker = std::make_unique<TThreadCurl>(true);
    worker->Resume();
}

void DownloadFixture::TearDown() {
    worker->Stop();
    EXPECT_TRUE(worker->WaitFor(10000)) << "the worker did not end after Stop";
    worker.reset();
    RemoveTree(dir);
    ResetProcessState();
}

void DownloadFixture::Attach(TDownload& d, DownloadTrace& trace, const std::string& url, const std::string& name) {
    TDownloadHooks& h = d.hooks;
    h.log = [this, &d, &trace](const std::string& line) {
        trace.lines.push_back(line);
        trace.statesAtLines.push_back(d.seqState);
        log.push_back(line);
    };
    h.now = [this] { return clock; };
    const std::string folder = OutDir();
    h.begin = [&d, &trace, url, name, folder] {
        ++trace.begins;
        trace.stateAtBegin = d.seqState;
        JobFields fields;
        fields.url = url;
        fields.outfile = name;
        fields.outFolder = folder;
        d.job = JobFromFields(fields);
        d.Started();
        return false;
    };
    h.named = [&d, &trace](const std::string&) {
        ++trace.derives;
        trace.stateAtDerive = d.seqState;
    };
    h.finish = [&d, &trace] {
        ++trace.finishes;
        d.Finish();
    };
    h.ended = [&trace](bool cancelled) {
        ++trace.ends;
        trace.endedCancelled = cancelled;
    };
    h.refused = [&trace](const std::string&) { ++trace.refusals; };
    // A number of its own, as a list gives: the worker's lines of its
    // requests carry it, and the drain gives them to it.
    attached_.push_back(&d);
    d.id = attached_.size();
    d.seqState = SEQ_STEP1;
}

void DownloadFixture::DrainWorkerLog() {
    std::string line;
    std::uint64_t tag = 0;
    while (logQueue && logQueue->TakeFirst(&line, &tag)) {
        log.push_back(line);
        if (tag != 0 && tag <= attached_.size()) attached_[tag - 1]->NoteLogLine(line);
        if (workerLine) workerLine(tag, line);
    }
}

void DownloadFixture::ListPass(TDownloadList& list) {
    while (list.readyForNext && list.HasDispatchable()) {
        list.Dispatch();
        list.Start();
        list.AdvanceLast(*worker);
    }
    list.NoteBodyHeadersBeforeDrain();
    std::string line;
    std::uint64_t tag = 0;
    while (logQueue && logQueue->TakeFirst(&line, &tag)) {
        log.push_back(line);
        list.NoteWorkerLine(tag, line);
    }
    bool finished = false;
    list.Advance(*worker, &finished);
}

bool DownloadFixture::Pass(TDownload& d) {
    // Read before the drain, as the window does: the data request's header
    // lines are then in the log before the naming says its own.
    const TTransferRecord* record = d.RecordIfMade();
    d.bodyHeadersDrained = record && record->bodyHeadersIn.load(std::memory_order_acquire) != 0;
    DrainWorkerLog();
    bool finished = false;
    d.Advance(*worker, &finished);
    return finished;
}

int DownloadFixture::RunToIdle(const std::vector<TDownload*>& downloads, int maxRounds,
                               const std::function<bool()>& stop) {
    for (int round = 1; round <= maxRounds; ++round) {
        // Cleared before the passes look: an end after this is signalled anew.
        worker->AnyRequestEnded().Clear();
        clock += clockStep;
        bool allIdle = true;
        for (TDownload* d : downloads) {
            Pass(*d);
            allIdle = allIdle && d->seqState == SEQ_IDLE;
        }
        if (allIdle || (stop && stop())) {
            DrainWorkerLog();
            return round;
        }
        std::vector<TDownload*> busy;
        for (TDownload* d : downloads)
            if (Busy(*d)) busy.push_back(d);
        if (busy.empty()) continue;
        // Any end since the clear above, also one between a pass and this
        // look; the end is stored before it is signalled, so the next round
        // sees it, and a data request lasts exactly one step of the clock.
        const bool ended = WaitSignalled(worker->AnyRequestEnded(), [&busy] {
            for (TDownload* d : busy)
                if (!Busy(*d)) return true;
            return false;
        });
        if (!ended) return -1;
    }
    return -1;
}

bool DownloadFixture::WaitRequestEnded(TDownload& d) {
    if (!d.RecordIfMade()) return true;
    return WaitOn(d.Record().RequestEnded(), [&d] { return !Busy(d); });
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool BodyIs(const std::string& path, std::uint64_t length, std::uint64_t version) {
    const std::string bytes = ReadFile(path);
    return bytes.size() == length &&
           !TestBody::FirstMismatch(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), version);
}

::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    std::size_t at = 0;
    for (const std::string& want : expected) {
        while (at < lines.size() && lines[at] != want) ++at;
        if (at == lines.size()) {
            std::ostringstream all;
            for (const std::string& line : lines) all << line << '\n';
            return ::testing::AssertionFailure() << "missing, or out of order: \"" << want << "\"\nlog:\n" << all.str();
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

int CountOf(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) n += l == line ? 1 : 0;
    return n;
}

int CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}
