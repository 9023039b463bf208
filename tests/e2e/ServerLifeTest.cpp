// A server's life on the built program: headless on the offscreen platform,
// closed by signals as the user would close it, and its exit code.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "ServerProcess.h"
#include "http/TestHttpServer.h"

using namespace std::chrono_literals;

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerSignal : public ::testing::TestWithParam<SignalCase> {};

// An exit code of 0 shows that the signal was handled: a process ended by the signal itself would
// be reported as 128 plus its number, for example 143 for SIGTERM.
TEST_P(ServerSignal, ClosesTheWindowSavesTheSettingsAndExitsZero) {
    PrivateInstall install(HOPVANE_EXE);
    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());
    // Shows that the settings file is not there beforehand, so finding it after the exit proves
    // that the close wrote it.
    ASSERT_FALSE(std::filesystem::exists(install.dir() + "/hopvane.ini"));
    server.process().Signal(GetParam().signal);
    const ProcessResult r = server.process().Wait(10s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The close ran: it saved the settings and the history.
    EXPECT_NE(ReadFile(install.dir() + "/hopvane.ini").find("[config]"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(install.dir() + "/hopvane.mru"));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerSignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                           SignalCase{"Hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The headers announce 500 bytes while the chunked body carries 1000. The surplus shows neither in
// the client's exit code nor in the file, only in the exit code of the server.
TEST(ServerLife, BodyLongerThanAnnouncedMakesTheExitCode255) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    TestRoute route = TestRoute::Pattern(1000);
    route.framing = TestRoute::Framing::Chunked;
    route.headers = {{"Content-Length", "500"}};
    // With ranges honoured, the GET's range, taken from the announced length, would cut the body
    // short and there would be no surplus.
    route.honourRange = false;
    http.SetRoute("/long.bin", route);
    http.SetRoute("/after.bin", TestRoute::Pattern(777));
    const std::string out = install.dir() + "/out";

    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());
    for (const char* path : {"/long.bin", "/after.bin"}) {
        const ProcessResult client = RunProcess(install.exe(), {"-d", out, http.Url(path)}, install.Env());
        EXPECT_EQ(client.exitCode, 1) << client.err;
    }
    // The announced length is written; the next job still runs.
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/after.bin", 777); }, 30s));
    EXPECT_TRUE(HoldsTestBody(out + "/long.bin", 500));

    server.process().Signal(SIGTERM);
    const ProcessResult r = server.process().Wait(10s);
    EXPECT_FALSE(r.timedOut);
    // The job that went well afterwards does not reset the code to 0.
    EXPECT_EQ(r.exitCode, 255);
}

TEST(ServerLife, SignalDuringADownloadAbortsItAndExitsPromptly) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    // 50 MiB, of which 4096 bytes are sent before the stall, so the download cannot finish by
    // itself before the signal.
    TestRoute stalled = TestRoute::Pattern(50 << 20);
    stalled.stallAfter = 4096;
    http.SetRoute("/stalled.bin", stalled);

    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());
    const ProcessResult client =
        RunProcess(install.exe(), {"-d", install.dir() + "/out", http.Url("/stalled.bin")}, install.Env());
    EXPECT_EQ(client.exitCode, 1) << client.err;
    // The two requests are the HEAD and the GET, so the body has been asked for by now.
    ASSERT_TRUE(WaitUntil([&] { return http.Requests("/stalled.bin").size() == 2; }, 20s));
    // A request can be recorded before its answer has reached the server; the pause lets the first
    // bytes arrive, so that the signal meets a running transfer.
    std::this_thread::sleep_for(200ms);

    const auto signalled = std::chrono::steady_clock::now();
    server.process().Signal(SIGTERM);
    const ProcessResult r = server.process().Wait(10s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // This is the real limit on promptness; the 10 s above only keep a hanging server from
    // blocking the test.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
    // An aborted download must not leave a partial body under the final name.
    EXPECT_FALSE(std::filesystem::exists(install.dir() + "/out/stalled.bin"));
}

TEST(ServerLife, FirstProcessWithAUrlDownloadsItAsItsFirstJob) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute("/own.bin", TestRoute::Pattern(4321));
    const std::string out = install.dir() + "/out";

    // No client takes part: the job stands on the command line of the process that becomes the
    // server. That process therefore ends with the server's 0, not with the 1 a client returns
    // after handing over its job.
    ServerProcess server(install, {"-d", out, http.Url("/own.bin")});
    ASSERT_TRUE(server.WaitServing());
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/own.bin", 4321); }, 20s));
    server.process().Signal(SIGTERM);
    const ProcessResult r = server.process().Wait(10s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}
