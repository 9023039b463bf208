// Servers that share one settings folder: only one of them keeps the queue
// journal (the other says so and serves without one), and the one that
// keeps it clears what a crash left half-written beside its files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "base/SharedMemory.h"
#include "http/TestHttpServer.h"
#include "queue/QueueJournal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts GETs alone: a download may ask for the same path with another method first, and that is
// no fetch of the body.
std::size_t Gets(const TestHttpServer& http, const std::string& path) {
    const auto requests = http.Requests(path);
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(), [](const RecordedRequest& r) { return r.method == "GET"; }));
}

// Finds the servers by the path of their executable, not by a handle, so it also reaches one that
// the test did not start itself. The private path keeps other installations out of it.
void EndAll(const PrivateInstall& install) {
    for (pid_t pid : PidsOfExecutable(install.exe())) kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return PidsOfExecutable(install.exe()).empty(); }, 15s));
}

TEST(TwoServersOneSettingsFolder, OnlyTheFirstRestoresTheJournalTheSecondSaysSoAndStillServes) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    const std::string out = install.dir() + "/out";
    TestRoute stalls = TestRoute::Pattern(200000);
    stalls.stallAfter = 50000;  // still running, so still in the journal, when the second starts
    http.SetRoute("/restored.bin", stalls);
    http.SetRoute("/waiting.bin", TestRoute::Pattern(20000));
    http.SetRoute("/second.bin", TestRoute::Pattern(30000));
    const std::string journal = install.dir() + "/hopvane.queue";
    // The temporary stream is closed at the end of this statement, so the whole journal is on disk
    // before the first server starts.
    std::ofstream(journal, std::ios::binary) << EncodeQueueJournal(
        {JobTexts{http.Url("/restored.bin"), "", "", out}, JobTexts{http.Url("/waiting.bin"), "", "", out}});

    ServerProcess first(install);
    ASSERT_TRUE(first.WaitServing());
    // The GET shows that the first server has already restored the journal; starting the second
    // any earlier would leave open which of them gets it.
    ASSERT_TRUE(WaitUntil([&] { return Gets(http, "/restored.bin") == 1; }, 30s));

    // Another slot (a cron job's, say) with the same executable and folder.
    auto env = install.Env();
    const std::string otherSlot = install.slotName() + "_other";
    // The slot name is all that differs from the first server's environment, so the settings
    // folder and its journal stay shared.
    env["HOPVANE_SLOT_NAME"] = otherSlot;
    // The slot outlives its holders by design; the test's must not.
    struct RemovedAtEnd {
        std::string name;
        // Declared before `second` and `watch`, this is destroyed after them, so the name goes
        // once both are done with it, also when an ASSERT returns early.
        ~RemovedAtEnd() { NamedSharedMemory::Remove(name); }
    } removeOther{otherSlot};
    ChildProcess second(install.exe(), {}, env);
    auto watch = std::make_unique<JobSlot>();
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Opening a missing slot would make the test its creator, so the path must exist
            // first. Once there is a view, later polls just read the state.
            if (!watch->view() && fs::exists(NamedSharedMemory::ObjectPath(otherSlot)))
                watch->Open(otherSlot);
            return watch->view() && !watch->created() && watch->LoadState() == SLOT_FREE &&
                   watch->ServerAlive();
        },
        20s));
    // `env` names the second slot, so the job goes to the second server. Exit code 1 is the
    // client's hand-over code, not a failure.
    const ProcessResult client = RunProcess(install.exe(), {"-d", out, http.Url("/second.bin")}, env, 30s);
    EXPECT_EQ(client.exitCode, 1) << client.err;
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/second.bin", 30000); }, 30s));

    // One GET is the first server's own. The first is still stalled 50000 bytes into this body, so
    // a second GET, or one for /waiting.bin, would mean that the second server had restored the
    // journal too.
    EXPECT_EQ(Gets(http, "/restored.bin"), 1u);
    EXPECT_EQ(Gets(http, "/waiting.bin"), 0u);
    // The journal is the first server's alone: the second's job is not in it.
    const JournalFile kept = ReadQueueJournal(journal);
    ASSERT_EQ(kept.contents.jobs.size(), 2u);
    EXPECT_EQ(kept.contents.jobs[0].url, http.Url("/restored.bin"));
    EXPECT_EQ(kept.contents.jobs[1].url, http.Url("/waiting.bin"));

    second.Signal(SIGTERM);
    // The message is looked for after the end, when the whole of standard error has been
    // collected.
    const ProcessResult ended = second.Wait(15s);
    EXPECT_NE(ended.err.find("hopvane: the queue journal " + journal +
                             " is kept by another Hopvane server; this server keeps none"),
              std::string::npos)
        << ended.err;
    watch.reset();
    EndAll(install);
}

// One entry to plant beside the executable, and whether the server's start should remove it.
struct Leftover {
    std::string name;
    enum Kind { File, Link, Folder } kind;
    bool removed;
};

// The pattern is a dot, one of our three file names, a dot and six letters or digits. The first
// three rows fit it; each of the seven others breaks one condition alone, so a row that fails
// names the check that was lost.
TEST(LeftoverTemporaries, OnlyOurOwnPatternOfRegularFilesIsRemovedAtStart) {
    PrivateInstall install(HOPVANE_EXE);
    const std::string outside = install.dir() + "/outside.txt";
    std::ofstream(outside) << "not ours to remove";
    const std::vector<Leftover> leftovers = {
        {".hopvane.ini.Ab3xZ9", Leftover::File, true},
        {".hopvane.mru.000000", Leftover::File, true},
        {".hopvane.queue.q1W2e3", Leftover::File, true},
        {".hopvane.ini.Ab3xZ", Leftover::File, false},    // five characters
        {".hopvane.ini.Ab3xZ99", Leftover::File, false},  // seven
        {".hopvane.ini.Ab3x_9", Leftover::File, false},   // not mkostemp's alphabet
        {"hopvane.ini.Ab3xZ9", Leftover::File, false},    // not hidden
        {".hopvane.txt.Ab3xZ9", Leftover::File, false},   // not one of our files
        {".hopvane.queue.lnk123", Leftover::Link, false},
        {".hopvane.mru.dir123", Leftover::Folder, false},
    };
    for (const Leftover& l : leftovers) {
        const std::string path = install.dir() + "/" + l.name;
        if (l.kind == Leftover::File) std::ofstream(path) << "half written";
        if (l.kind == Leftover::Link) fs::create_symlink(outside, path);
        if (l.kind == Leftover::Folder) fs::create_directory(path);
    }

    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());
    EXPECT_TRUE(WaitUntil(
        [&] {
            // symlink_status looks at the entry itself, not at a link's target. Serving does not
            // by itself show that the clearing is over, hence the poll.
            for (const Leftover& l : leftovers)
                if (l.removed && fs::exists(fs::symlink_status(install.dir() + "/" + l.name))) return false;
            return true;
        },
        15s));
    // Checked after the wait, when the clearing has done its work: a row that should stay could
    // otherwise pass just because its turn had not come.
    for (const Leftover& l : leftovers)
        EXPECT_EQ(fs::exists(fs::symlink_status(install.dir() + "/" + l.name)), !l.removed) << l.name;
    // The planted link points here, so a change would mean that the clearing had followed it.
    EXPECT_EQ(ReadFile(outside), "not ours to remove");
    server.process().Signal(SIGTERM);
    EXPECT_EQ(server.process().Wait(15s).exitCode, 0);
}

}  // namespace
