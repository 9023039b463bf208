// "-c": a process that finds no server launches one and hands its job to it.
// HOPVANE_TEST_EXE (a testing aid) replaces the executable that is launched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "SlotFixtures.h"
#include "StandInRecord.h"
#include "support/ProcessRunner.h"

namespace {

using namespace std::chrono_literals;

// FailedLaunch wants its own message of these once and the others not at all; a server that starts
// and then ends must bring none of them.
const char* const kLaunchMessages[] = {"out of memory", "bad format", "file not found", "path not found"};

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ServerLaunch : public ::testing::Test {
protected:
    std::map<std::string, std::string> EnvLaunching(const std::string& exe) const {
        auto env = install.Env();
        env["HOPVANE_TEST_EXE"] = exe;
        env["HOPVANE_STANDIN_RECORD"] = recordPath;
        return env;
    }
    ChildProcess Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
        return ChildProcess(install.exe(), args, env, install.dir());
    }
    // The launcher may end before the server it started has written its record, so the record is
    // waited for.
    bool ReadRecord(StandInRecord* r) {
        return WaitUntil([&] { return ReadStandInRecord(recordPath, r); }, 12s);
    }
    // The stream is a temporary and closes at the end of its line. That matters because Linux
    // refuses to execute a file that is still open for writing.
    void WriteScript(const std::string& path, const std::string& body) {
        std::ofstream(path) << body;
        chmod(path.c_str(), 0700);
    }

    PrivateInstall install{HOPVANE_EXE};
    // Declared after install, whose folder it is built from: members are initialised in the order
    // of declaration.
    std::string recordPath = install.dir() + "/standin.record";
};

// In the shell call $0 is the program and "$@" its arguments. The last exec replaces the shell, so
// the exit code waited for is the launcher's own, and descriptor 7 is still open in it.
TEST_F(ServerLaunch, LaunchedServerGetsOnlyDashSAndTheLauncherEndsWithOneAfterItsPost) {
    // The launcher gets a descriptor beyond its streams, as a script may
    // leave it one; the server must not inherit it.
    ProcessResult r = ChildProcess("/bin/sh",
                                   {"-c", "exec 7>>\"$0.extra\"; exec \"$0\" \"$@\"", install.exe(), "-c", "-r",
                                    "http://127.0.0.1/page", "http://127.0.0.1/file.bin"},
                                   EnvLaunching(HOPVANE_STANDIN_EXE), install.dir())
                          .Wait(15s);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    StandInRecord rec;
    ASSERT_TRUE(ReadRecord(&rec));
    EXPECT_EQ(rec.outcome, "served");
    EXPECT_EQ(rec.args, std::vector<std::string>{"-s"});
    ASSERT_EQ(rec.jobs.size(), 1u);
    EXPECT_EQ(rec.jobs[0].url, "http://127.0.0.1/file.bin");
    EXPECT_EQ(rec.jobs[0].referer, "http://127.0.0.1/page");
    // Independent of the launcher: its own session, none of its streams and
    // no other descriptor of it.
    EXPECT_TRUE(rec.ownSession);
    EXPECT_EQ(rec.streams, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
    EXPECT_EQ(rec.openDescriptors, (std::vector<int>{0, 1, 2}));
}

TEST_F(ServerLaunch, RealProgramIsStartedWithDashSAloneAndServes) {
    ProcessResult r = Start({"-c", "http://127.0.0.1/real.bin"}, install.Env()).Wait(20s);
    // The launcher has ended by now, so what still runs this executable is the server.
    std::vector<pid_t> servers = PidsOfExecutable(install.exe());
    EXPECT_EQ(r.exitCode, 1) << r.err;
    ASSERT_EQ(servers.size(), 1u);
    std::string cmdline = ReadFile("/proc/" + std::to_string(servers[0]) + "/cmdline");
    // The kernel ends each argument with a zero byte, so the path is followed by zero, "-s", zero.
    // The length 4 is needed, as a string made from the literal alone would stop at its first zero
    // and be empty.
    EXPECT_EQ(cmdline, install.exe() + std::string("\0-s\0", 4));
    {
        auto slot = OpenSlot(install.slotName());
        ASSERT_TRUE(slot);
        EXPECT_FALSE(slot->created());
        EXPECT_TRUE(slot->ServerAlive());
        std::int32_t state = slot->LoadState();
        // The server may or may not have taken the job in yet, so both states are right. The URL
        // stays readable in either.
        EXPECT_TRUE(state == SLOT_POSTED || state == SLOT_FREE) << state;
        EXPECT_EQ(ReadJobTexts(*slot->view()).url, "http://127.0.0.1/real.bin");
    }
    // The server was started by the launcher and not by the test, so no ChildProcess stands for
    // it; it is killed by its pid, and its end is seen in the list of processes.
    kill(servers[0], SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return PidsOfExecutable(install.exe()).empty(); }, 5s));
}

struct FailedLaunchCase {
    const char* name;
    const char* exe;  // relative to the private folder
    const char* content;  // of that file, or null for none
    unsigned mode;
    const char* message;
};

void PrintTo(const FailedLaunchCase& c, std::ostream* os) {
    *os << c.name;
}

// ServerLaunch already derives from testing::Test. WithParamInterface adds just the parameter,
// where TestWithParam would bring a second Test base.
class FailedLaunch : public ServerLaunch, public ::testing::WithParamInterface<FailedLaunchCase> {};

TEST_P(FailedLaunch, SaysWhyOnceGivesUpAndEndsWithTwo) {
    const FailedLaunchCase& c = GetParam();
    std::string exe = install.dir() + "/" + c.exe;
    if (c.content) {
        std::ofstream(exe) << c.content;
        chmod(exe.c_str(), c.mode);
    }
    auto t0 = std::chrono::steady_clock::now();
    ProcessResult r = Start({"-c", "http://127.0.0.1/x.bin"}, EnvLaunching(exe)).Wait(15s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(r.exitCode, 2);
    // For the case with the executable gone, "file not found" must be there once and the other
    // three not at all. A cause repeated for a second try would count 2 and fail.
    for (const char* m : kLaunchMessages) EXPECT_EQ(Occurrences(r.err, m), m == std::string(c.message) ? 1u : 0u) << m;
    EXPECT_NE(r.err.find("not handed over"), std::string::npos) << r.err;
}

// exec fails with ENOENT both for a file that is not there and for a folder that is not there, so
// the first two rows need more than the error number to be told apart. The last two fail for
// different reasons, no known format and no execute permission, and share one message.
INSTANTIATE_TEST_SUITE_P(
    Causes, FailedLaunch,
    ::testing::Values(FailedLaunchCase{"ExecutableIsGone", "gone", nullptr, 0, "file not found"},
                      FailedLaunchCase{"FolderIsGone", "no-such-folder/hopvane", nullptr, 0, "path not found"},
                      FailedLaunchCase{"NoExecutableFormat", "text", "just text\n", 0700, "bad format"},
                      FailedLaunchCase{"NotExecutable", "plain", "#!/bin/sh\n", 0600, "bad format"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerLaunch, LaunchedServerThatEndsBeforeServingCountsAsFailure) {
    std::string script = install.dir() + "/dies";
    // The script runs, so exec itself succeeds and there is no launch error to name. Its early end
    // is what the launcher has to notice, even with exit code 0.
    WriteScript(script, "#!/bin/sh\nexit 0\n");
    auto t0 = std::chrono::steady_clock::now();
    ProcessResult r = Start({"-c", "http://127.0.0.1/x.bin"}, EnvLaunching(script)).Wait(15s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(r.exitCode, 2);
    for (const char* m : kLaunchMessages) EXPECT_EQ(r.err.find(m), std::string::npos) << m;
    EXPECT_NE(r.err.find("could not be started"), std::string::npos) << r.err;
}

TEST_F(ServerLaunch, ClientWithCLaunchesANewServerWhenTheOldOneIsGone) {
    auto holder = OpenSlot(install.slotName());
    ASSERT_TRUE(holder && holder->created());
    holder->StoreState(SLOT_FREE);
    holder->DropServerRole();  // the server has ended; the slot lives on
    ProcessResult r = Start({"http://127.0.0.1/again.bin", "-c"}, EnvLaunching(HOPVANE_STANDIN_EXE)).Wait(15s);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    StandInRecord rec;
    ASSERT_TRUE(ReadRecord(&rec));
    EXPECT_EQ(rec.args, std::vector<std::string>{"-s"});
    ASSERT_EQ(rec.jobs.size(), 1u);
    EXPECT_EQ(rec.jobs[0].url, "http://127.0.0.1/again.bin");
}

TEST_F(ServerLaunch, ServerThatDiesAfterFreeingIsRelaunchedOnlyAFewTimes) {
    auto env = EnvLaunching(HOPVANE_STANDIN_EXE);
    env["HOPVANE_STANDIN_JOBS"] = "0";
    auto t0 = std::chrono::steady_clock::now();
    ProcessResult r = Start({"-c", "http://127.0.0.1/x.bin"}, env).Wait(15s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("could not be started"), std::string::npos) << r.err;
    std::string launches = ReadFile(recordPath + ".launches");
    EXPECT_EQ(std::count(launches.begin(), launches.end(), '\n'), 3) << launches;
}

// HOPVANE_TEST_EXIT_BEFORE_INTAKE makes the first server that meets the
// posted job end right before its intake; the servers after it serve.
TEST_F(ServerLaunch, ServerThatDiesBeforeItsIntakeGetsTheJobRelaunchedNeverLostNorTwice) {
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A folder of its own for each round: the died-once file marks that a server has ended
        // already, and one left by an earlier round would keep the next from meeting the case.
        PrivateInstall own(HOPVANE_EXE);
        const std::string record = own.dir() + "/standin.record";
        auto env = own.Env();
        env["HOPVANE_TEST_EXE"] = HOPVANE_STANDIN_EXE;
        env["HOPVANE_STANDIN_RECORD"] = record;
        env["HOPVANE_TEST_EXIT_BEFORE_INTAKE"] = own.dir() + "/died-once";
        const std::string url = "http://127.0.0.1/round" + std::to_string(round) + ".bin";
        ProcessResult r = ChildProcess(own.exe(), {"-c", url}, env, own.dir()).Wait(30s);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(std::ifstream(own.dir() + "/died-once").good()) << "no server died before its intake";
        StandInRecord rec;
        ASSERT_TRUE(WaitUntil([&] { return ReadStandInRecord(record, &rec); }, 12s));
        // One job in the record and 2 lines of launches belong together: the first server ended
        // before its intake, the second took the job in.
        ASSERT_EQ(rec.jobs.size(), 1u);
        EXPECT_EQ(rec.jobs[0].url, url);
        std::string launches = ReadFile(record + ".launches");
        EXPECT_EQ(std::count(launches.begin(), launches.end(), '\n'), 2) << launches;
    }
}

TEST_F(ServerLaunch, WithoutDashCAServerThatDiesBeforeItsIntakeMeansExitTwoAndNoJobLeft) {
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PrivateInstall own(HOPVANE_EXE);
        auto serverEnv = own.Env();
        serverEnv["HOPVANE_TEST_EXIT_BEFORE_INTAKE"] = own.dir() + "/died-once";
        ChildProcess server(own.exe(), {}, serverEnv, own.dir());
        // Opening the slot too early would create it in place of the server under test, so its
        // object is watched from outside until it has its full size.
        ASSERT_TRUE(WaitUntil(
            [&] { return PeekObject(NamedSharedMemory::ObjectPath(own.slotName()), sizeof(JobRecord)).size() ==
                         sizeof(JobRecord); },
            10s));
        auto watcher = OpenSlot(own.slotName());
        ASSERT_TRUE(watcher);
        ASSERT_TRUE(WaitUntil([&] { return watcher->LoadState() == SLOT_FREE && watcher->ServerAlive(); }, 15s));
        ProcessResult r = ChildProcess(own.exe(), {"http://127.0.0.1/lost.bin"}, own.Env(), own.dir()).Wait(20s);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("no Hopvane server is running"), std::string::npos) << r.err;
        EXPECT_EQ(server.Wait(10s).exitCode, 0);
        // The job was taken back: nothing waits in the slot for a server.
        EXPECT_NE(watcher->LoadState(), SLOT_POSTED);
    }
}

TEST_F(ServerLaunch, KilledLauncherLeavesNoLaunchForOthersToWaitOn) {
    // A launched "server" that never serves keeps the launch under way.
    std::string script = install.dir() + "/never-serves";
    std::string pidFile = install.dir() + "/never-serves.pid";
    // exec keeps the pid of the shell, so the number written before it is also that of the
    // sleeping process.
    WriteScript(script, "#!/bin/sh\necho $$ > " + pidFile + "\nexec sleep 20\n");
    ChildProcess launcher = Start({"-c", "http://127.0.0.1/first.bin"}, EnvLaunching(script));
    std::unique_ptr<JobSlot> slot;
    // Open only once the launcher has made the object, so as not to create it.
    ASSERT_TRUE(WaitUntil(
        [&] { return PeekObject(NamedSharedMemory::ObjectPath(install.slotName()), sizeof(JobRecord)).size() ==
                     sizeof(JobRecord); },
        5s));
    slot = OpenSlot(install.slotName());
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->created());
    ASSERT_TRUE(WaitUntil([&] { return slot->LoadState() == SLOT_LAUNCHING; }, 5s));

    // Without -c this client launches nothing itself, but a launch under way may still bring a
    // server, so it has to wait as long as the launcher lives.
    ChildProcess client = Start({"http://127.0.0.1/second.bin"}, install.Env());
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(client.Running()) << "a live launch was taken away";
    EXPECT_EQ(slot->LoadState(), SLOT_LAUNCHING);

    // SIGKILL leaves the launcher no chance to reset the state. The waiting client has to notice
    // the death itself, put the slot back to SLOT_NEW and end with 2.
    launcher.Signal(SIGKILL);
    launcher.Wait(5s);
    auto t0 = std::chrono::steady_clock::now();
    ProcessResult r = client.Wait(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no Hopvane server is running"), std::string::npos) << r.err;
    EXPECT_EQ(slot->LoadState(), SLOT_NEW);

    std::string pid = ReadFile(pidFile);
    // Killing the launcher does not end what it launched, so that is ended here. The file is empty
    // if the script did not get as far as writing it.
    if (!pid.empty()) kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
}

// One server per slot: "-s" takes over only a launch under way.
TEST_F(ServerLaunch, DashSWithoutALaunchDoesNotBecomeASecondServer) {
    ChildProcess first = Start({}, install.Env());
    const std::string path = NamedSharedMemory::ObjectPath(install.slotName());
    ASSERT_TRUE(WaitUntil([&] { return SlotHasHolder(path); }, 10s));
    auto watcher = OpenSlot(install.slotName());
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(WaitUntil([&] { return watcher->LoadState() == SLOT_FREE; }, 10s));
    // A client of ours is writing its job; nothing but its post may follow.
    ASSERT_TRUE(watcher->TryLockWriter());
    // From here a step by another server shows: freeing the slot at its start would overwrite
    // SLOT_WRITING. The writer lock is taken before the state is changed.
    ASSERT_TRUE(watcher->CompareExchangeState(SLOT_FREE, SLOT_WRITING));

    ChildProcess second = Start({"-s"}, install.Env());
    // Give its window time to be shown and to take its steps.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(second.Running());
    EXPECT_EQ(watcher->LoadState(), SLOT_WRITING);
    first.Signal(SIGKILL);
    first.Wait(5s);
    // With the first server gone, nobody serves: the second never took the role.
    EXPECT_TRUE(WaitUntil([&] { return !watcher->ServerAlive(); }, 3s));
    EXPECT_TRUE(second.Running());
    second.Signal(SIGKILL);
    second.Wait(5s);
}

}  // namespace
