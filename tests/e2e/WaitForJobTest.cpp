// "hopvane --wait" on the built program: the client hands its job over,
// stays until that very job has ended and tells how through its exit code
// (0 and the path on standard output, 3 and the reason, 4 when cancelled),
// with a one-line meter on standard error only when that is a terminal.
// Neither the server nor the client has a display or a session bus.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "handoff/StatusFolder.h"
#include "http/TestHttpServer.h"

using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kLength = 300000;
// The body stops here until the test lets it go on, so a meter is drawn.
constexpr std::uint64_t kHold = 100000;
// The meter's figure that no other line of the client says.
const std::string kMeterMark = " of 293.0 KiB";

// A child whose standard error is a pseudo-terminal's slave side (for it,
// isatty(2) holds) and whose standard output goes to a file.
class TerminalChild {
public:
    TerminalChild(const std::string& exe, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env)
        : outDir_(MakeTempDir("hopvane-pty")) {
        int slave = -1;
        if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
        std::vector<std::string> store{exe};
        store.insert(store.end(), args.begin(), args.end());
        const std::vector<char*> argv = ExecArray(store);
        std::vector<std::string> envStore = ChildEnvironment(env);
        const std::vector<char*> envp = ExecArray(envStore);
        const std::string outPath = outDir_ + "/out";
        pid_ = fork();
        if (pid_ == 0) {
            // Async-signal-safe calls only, up to the exec: the test runs threads.
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(slave, 2);
            for (int fd : {in, out, slave, master_})
                if (fd > 2) close(fd);
            execve(exe.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(slave);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~TerminalChild() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        RemoveTree(outDir_);
    }
    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;

    bool started() const { return pid_ > 0; }
    // Everything the terminal has been sent so far.
    const std::string& Screen() {
        char buf[4096];
        ssize_t n;
        while ((n = read(master_, buf, sizeof buf)) > 0) screen_.append(buf, static_cast<std::size_t>(n));
        return screen_;
    }
    // The exit code, or -1 on time-out.
    int Wait(std::chrono::milliseconds timeout) {
        int status = 0;
        const bool ended = WaitUntil(
            [&] {
                Screen();
                return waitpid(pid_, &status, WNOHANG) == pid_;
            },
            timeout);
        if (!ended) return -1;
        reaped_ = true;
        Screen();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Out() const { return ReadFile(outDir_ + "/out"); }

private:
    std::string outDir_;
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string screen_;
};

class WaitingClient : public ::testing::Test {
protected:
    void SetUp() override {
        TestRoute route = TestRoute::Pattern(kLength);
        route.holdAfter = kHold;
        route.release = release_;
        http.SetRoute("/file.bin", route);
        env_ = install.Env();
        env_["DBUS_SESSION_BUS_ADDRESS"] = kUnsetEnv;
        auto serverEnv = env_;
        serverEnv["HOPVANE_TEST_CANCEL_WATCHED"] = cancelFile_;
        server_ = std::make_unique<ServerProcess>(install, install.exe(), serverEnv);
        ASSERT_TRUE(server_->WaitServing(30s));
    }
    void TearDown() override {
        release_->store(true);
        server_->process().Signal(SIGTERM);
        server_->process().Wait(15s);
    }

    std::vector<std::string> Args(const std::string& path) const { return {"--wait", "-d", out, http.Url(path)}; }
    // The server has asked for the body: the download is under way.
    bool BodyAsked() const {
        for (const RecordedRequest& r : http.Requests("/file.bin"))
            if (r.method == "GET") return true;
        return false;
    }
    void CancelWatched() const { std::ofstream(cancelFile_) << "1"; }

    PrivateInstall install{HOPVANE_EXE};
    TestHttpServer http;
    const std::string out = install.dir() + "/out";
    const std::string cancelFile_ = install.dir() + "/cancel";
    std::shared_ptr<std::atomic<bool>> release_ = std::make_shared<std::atomic<bool>>(false);
    std::map<std::string, std::string> env_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(WaitingClient, PrintsThePathOfThePublishedFileAndExitsZero) {
    release_->store(true);
    const ProcessResult r = ChildProcess(install.exe(), Args("/file.bin"), env_).Wait(60s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, out + "/file.bin\n");
    EXPECT_TRUE(HoldsTestBody(out + "/file.bin", kLength));
    // Not a terminal: no meter, nothing drawn over itself.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kMeterMark), std::string::npos) << r.err;
    // The client took its request with it; the server's lock file stays.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(StatusFolder::PathFor(install.slotName())))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{StatusFolder::kServerLock});
}

TEST_F(WaitingClient, ANotFoundEndsWithThreeAndTheReasonOnStandardError) {
    const ProcessResult r = ChildProcess(install.exe(), Args("/missing.bin"), env_).Wait(60s);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("hopvane: the download failed: HTTP 404"), std::string::npos) << r.err;
}

TEST_F(WaitingClient, ACancelledDownloadEndsWithFour) {
    ChildProcess client(install.exe(), Args("/file.bin"), env_);
    ASSERT_TRUE(WaitUntil([&] { return BodyAsked(); }, 60s));
    CancelWatched();
    const ProcessResult r = client.Wait(60s);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("hopvane: the download was cancelled"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out + "/file.bin"));
}

TEST_F(WaitingClient, OnATerminalShowsAMeterThenThePath) {
    TerminalChild client(install.exe(), Args("/file.bin"), env_);
    ASSERT_TRUE(client.started());
    // Held at kHold bytes: the meter comes to say how far it got.
    EXPECT_TRUE(WaitUntil([&] { return client.Screen().find(" 33%  97.7 KiB" + kMeterMark) != std::string::npos; },
                          60s))
        << client.Screen();
    release_->store(true);
    EXPECT_EQ(client.Wait(60s), 0) << client.Screen();
    EXPECT_EQ(client.Out(), out + "/file.bin\n");
    EXPECT_TRUE(HoldsTestBody(out + "/file.bin", kLength));
    // The meter is wiped before the client ends: the last thing drawn is blank.
    const std::string& screen = client.Screen();
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), '\r');
}

TEST_F(WaitingClient, OnATerminalANotFoundSaysWhyAndExitsThree) {
    TerminalChild client(install.exe(), Args("/missing.bin"), env_);
    ASSERT_TRUE(client.started());
    EXPECT_EQ(client.Wait(60s), 3) << client.Screen();
    EXPECT_NE(client.Screen().find("hopvane: the download failed: HTTP 404"), std::string::npos) << client.Screen();
    EXPECT_TRUE(client.Out().empty());
}

TEST_F(WaitingClient, OnATerminalACancelAfterTheMeterExitsFour) {
    TerminalChild client(install.exe(), Args("/file.bin"), env_);
    ASSERT_TRUE(client.started());
    EXPECT_TRUE(WaitUntil([&] { return client.Screen().find(kMeterMark) != std::string::npos; }, 60s))
        << client.Screen();
    CancelWatched();
    EXPECT_EQ(client.Wait(60s), 4) << client.Screen();
    EXPECT_NE(client.Screen().find("hopvane: the download was cancelled"), std::string::npos) << client.Screen();
    EXPECT_TRUE(client.Out().empty());
}

// The slot says nothing of who posted a job; two clients with the very
// same job must still each learn of their own download.
TEST_F(WaitingClient, TwoClientsWithTheSameJobEachGetTheirOwnFile) {
    release_->store(true);
    ChildProcess first(install.exe(), Args("/file.bin"), env_);
    ChildProcess second(install.exe(), Args("/file.bin"), env_);
    const ProcessResult a = first.Wait(60s);
    const ProcessResult b = second.Wait(60s);
    EXPECT_EQ(a.exitCode, 0) << a.err;
    EXPECT_EQ(b.exitCode, 0) << b.err;
    EXPECT_NE(a.out, b.out);
    for (const std::string& printed : {a.out, b.out}) {
        ASSERT_FALSE(printed.empty());
        EXPECT_TRUE(HoldsTestBody(printed.substr(0, printed.size() - 1), kLength)) << printed;
    }
}

TEST_F(WaitingClient, AServerThatEndsFirstLeavesTheClientWithTheHandOverCode) {
    ChildProcess client(install.exe(), Args("/file.bin"), env_);
    ASSERT_TRUE(WaitUntil([&] { return BodyAsked(); }, 60s));
    server_->process().Signal(SIGKILL);
    const ProcessResult r = client.Wait(60s);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("the Hopvane server ended before the download did"), std::string::npos) << r.err;
}

// A try that fails for a reason that may pass is no end: the client waits
// through the retries for the file.
TEST(WaitingClientAlone, WaitsThroughRetriesForTheFile) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    TestRoute failing = TestRoute::Error(503);
    failing.changeAfter = 2;
    failing.changed = std::make_shared<TestRoute>(TestRoute::Pattern(kLength));
    http.SetRoute("/busy.bin", failing);
    std::ofstream(install.dir() + "/hopvane.ini") << "[config]\nretries=2\n";
    auto env = install.Env();
    env["DBUS_SESSION_BUS_ADDRESS"] = kUnsetEnv;
    env["HOPVANE_TEST_RETRY_WAIT_MS"] = "100";
    ServerProcess server(install, install.exe(), env);
    ASSERT_TRUE(server.WaitServing(30s));
    const std::string out = install.dir() + "/out";
    const ProcessResult r = RunProcess(install.exe(), {"--wait", "-d", out, http.Url("/busy.bin")}, env, 60s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, out + "/busy.bin\n");
    EXPECT_TRUE(HoldsTestBody(out + "/busy.bin", kLength));
    EXPECT_EQ(http.Requests("/busy.bin").size(), 4u);  // two failed tries, then the header and the body
    server.process().Signal(SIGTERM);
    server.process().Wait(15s);
}

TEST(WaitingClientAlone, StartsAServerWhenNoneRunsAndNeedsAUrl) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute("/file.bin", TestRoute::Pattern(kLength));
    auto env = install.Env();
    env["DBUS_SESSION_BUS_ADDRESS"] = kUnsetEnv;
    const std::string out = install.dir() + "/out";
    const ProcessResult r = RunProcess(install.exe(), {"--wait", "-d", out, http.Url("/file.bin")}, env, 60s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, out + "/file.bin\n");
    for (pid_t pid : PidsOfExecutable(install.exe())) kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return PidsOfExecutable(install.exe()).empty(); }, 15s));

    const ProcessResult alone = RunProcess(install.exe(), {"--wait"}, env);
    EXPECT_EQ(alone.exitCode, 2) << alone.err;
    EXPECT_NE(alone.err.find("hopvane: --wait needs a URL"), std::string::npos) << alone.err;
}

}  // namespace
