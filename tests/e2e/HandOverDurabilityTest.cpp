// A job whose client was told "handed over" is in the queue journal before
// the slot is freed: a server that dies at the journal's write, or between
// the write and the free, neither loses the job nor has it fetched twice,
// and identical jobs posted on purpose are still fetched once each.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "base/SharedMemory.h"
#include "http/TestHttpServer.h"
#include "queue/QueueJournal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kStrace = "/usr/bin/strace";

std::size_t Gets(const TestHttpServer& http, const std::string& path) {
    const auto requests = http.Requests(path);
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(), [](const RecordedRequest& r) { return r.method == "GET"; }));
}

std::vector<std::string> VisibleFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.front() != '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// strace can stop a process at a system call only where tracing is allowed.
bool StraceWorks() {
    if (access(kStrace, X_OK) != 0) return false;
    return RunProcess(kStrace, {"-qq", "-o", "/dev/null", "/bin/true"}, {}, 20s).exitCode == 0;
}

enum class Death {
    AtTheJournalRename,    // SIGKILL as the journal's rename is entered: not written
    BeforeTheSlotIsFreed,  // ends right after the journal is written
    BeforeTheIntake,       // ends before it has copied the job
};

class HandOverDeath : public ::testing::Test {
protected:
    std::string JournalPath() const { return install.dir() + "/hopvane.queue"; }

    // A server that dies as `death` says at its first intake.
    std::unique_ptr<ServerProcess> StartDoomedServer(Death death) {
        auto env = install.Env();
        switch (death) {
            case Death::AtTheJournalRename:
                // Its first rename is the intake's journal write: the journal is
                // either absent or holds no jobs, so the start writes nothing.
                return std::make_unique<ServerProcess>(
                    install, kStrace, env,
                    std::vector<std::string>{
                        "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                        "inject=rename,renameat,renameat2:signal=SIGKILL", install.exe()});
            case Death::BeforeTheSlotIsFreed:
                std::ofstream(install.dir() + "/armed");
                env["HOPVANE_TEST_EXIT_BEFORE_FREE"] = install.dir() + "/armed";
                break;
            case Death::BeforeTheIntake:
                env["HOPVANE_TEST_EXIT_BEFORE_INTAKE"] = install.dir() + "/ended";
                break;
        }
        return std::make_unique<ServerProcess>(install, install.exe(), env);
    }

    void EndAll() {
        for (pid_t pid : PidsOfExecutable(install.exe())) kill(pid, SIGTERM);
        EXPECT_TRUE(WaitUntil([&] { return PidsOfExecutable(install.exe()).empty(); }, 15s));
    }

    PrivateInstall install{HOPVANE_EXE};
    TestHttpServer http;
    std::string out = install.dir() + "/out";
};

struct DeathCase {
    const char* name;
    Death death;
    bool launch;            // the client runs with -c
    int clientExit;         // what the client says
    std::size_t journaled;  // jobs in the journal when the client has ended (without -c)
};

void PrintTo(const DeathCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerDiesWithAPost : public HandOverDeath, public ::testing::WithParamInterface<DeathCase> {};

TEST_P(ServerDiesWithAPost, TheJobIsFetchedExactlyOnceOrTheClientSaysItWasNotHandedOver) {
    const DeathCase& c = GetParam();
    if (c.death == Death::AtTheJournalRename && !StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
    http.SetRoute("/x.bin", TestRoute::Pattern(40000));
    auto doomed = StartDoomedServer(c.death);
    ASSERT_TRUE(doomed->WaitServing(30s));

    std::vector<std::string> args = {"-d", out, http.Url("/x.bin")};
    if (c.launch) args.insert(args.begin(), "-c");
    const ProcessResult client = RunProcess(install.exe(), args, install.Env(), 60s);
    EXPECT_EQ(client.exitCode, c.clientExit) << client.err;
    EXPECT_FALSE(doomed->process().Wait(30s).timedOut);
    std::unique_ptr<ServerProcess> next;
    if (!c.launch) {
        EXPECT_EQ(ReadQueueJournal(JournalPath()).contents.jobs.size(), c.journaled);
        if (c.clientExit == 2) {
            EXPECT_NE(client.err.find("no Hopvane server is running"), std::string::npos) << client.err;
            return;
        }
        // Handed over: the next start runs it. (The slot's object outlives
        // its last holder; a fresh one is made for the test's own watch.)
        NamedSharedMemory::Remove(install.slotName());
        next = std::make_unique<ServerProcess>(install);
        ASSERT_TRUE(next->WaitServing());
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
            return HoldsTestBody(out + "/x.bin", 40000) &&
                   ReadQueueJournal(JournalPath()).contents.jobs.empty();
        },
        60s));
    EXPECT_EQ(Gets(http, "/x.bin"), 1u);
    EXPECT_EQ(VisibleFiles(out), std::vector<std::string>{"x.bin"});
    EndAll();
}

INSTANTIATE_TEST_SUITE_P(
    Deaths, ServerDiesWithAPost,
    ::testing::Values(
        DeathCase{"KilledAtTheJournalRenameThenLaunched", Death::AtTheJournalRename, true, 1, 0},
        DeathCase{"KilledAtTheJournalRenameNoLaunch", Death::AtTheJournalRename, false, 2, 0},
        DeathCase{"EndedBeforeTheSlotIsFreedThenLaunched", Death::BeforeTheSlotIsFreed, true, 1, 1},
        DeathCase{"EndedBeforeTheSlotIsFreedNoLaunch", Death::BeforeTheSlotIsFreed, false, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct IdenticalCase {
    const char* name;
    Death death;
};

void PrintTo(const IdenticalCase& c, std::ostream* os) {
    *os << c.name;
}

class IdenticalJobOnPurpose : public HandOverDeath, public ::testing::WithParamInterface<IdenticalCase> {};

TEST_P(IdenticalJobOnPurpose, IsFetchedOnceMoreWhetherOrNotTheDeadServerHadJournaledIt) {
    TestRoute stalls = TestRoute::Pattern(60000);
    stalls.stallAfter = 20000;  // keeps the queue busy until the server dies
    http.SetRoute("/y.bin", stalls);
    http.SetRoute("/x.bin", TestRoute::Pattern(30000));
    const JobTexts x{http.Url("/x.bin"), "", "", out};
    // The same job waits already: queued on purpose twice.
    std::ofstream(JournalPath(), std::ios::binary)
        << EncodeQueueJournal({JobTexts{http.Url("/y.bin"), "", "", out}, x});
    auto doomed = StartDoomedServer(GetParam().death);
    ASSERT_TRUE(doomed->WaitServing(30s));
    ASSERT_TRUE(WaitUntil([&] { return Gets(http, "/y.bin") == 1; }, 30s));  // restored and running

    http.SetRoute("/y.bin", TestRoute::Pattern(60000));  // for the next server
    const ProcessResult client =
        RunProcess(install.exe(), {"-c", "-d", out, http.Url("/x.bin")}, install.Env(), 60s);
    EXPECT_EQ(client.exitCode, 1) << client.err;
    EXPECT_FALSE(doomed->process().Wait(30s).timedOut);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return HoldsTestBody(out + "/x.bin", 30000) && HoldsTestBody(out + "/x (1).bin", 30000) &&
                   HoldsTestBody(out + "/y.bin", 60000) &&
                   ReadQueueJournal(JournalPath()).contents.jobs.empty();
        },
        60s));
    EXPECT_EQ(Gets(http, "/x.bin"), 2u);
    EXPECT_EQ(VisibleFiles(out), (std::vector<std::string>{"x (1).bin", "x.bin", "y.bin"}));
    EndAll();
}

INSTANTIATE_TEST_SUITE_P(Deaths, IdenticalJobOnPurpose,
                         ::testing::Values(IdenticalCase{"NotYetJournaled", Death::BeforeTheIntake},
                                           IdenticalCase{"Journaled", Death::BeforeTheSlotIsFreed}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
