// Retries in the real program: a server whose settings allow two retries,
// with the wait shortened by its testing aid, fetches a file whose server
// answers 503 twice; the waits between the tries are seen at the HTTP
// server. Without the setting the same job fails at its first answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <string>

#include "ServerProcess.h"
#include "http/TestHttpServer.h"

using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kLength = 120000;
constexpr int kFirstWaitMs = 300;

TestRoute FailsTwiceThenServes() {
    TestRoute failing = TestRoute::Error(503);
    failing.changeAfter = 2;
    failing.changed = std::make_shared<TestRoute>(TestRoute::Pattern(kLength));
    return failing;
}

void Stop(ServerProcess& server) {
    server.process().Signal(SIGTERM);
    const ProcessResult r = server.process().Wait(10s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(RetriesRoad, TheFileArrivesAfterTwoRetriesEachAfterItsWait) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute("/busy.bin", FailsTwiceThenServes());
    const std::string out = install.dir() + "/out";
    std::ofstream(install.dir() + "/hopvane.ini") << "[config]\nretries=2\n";
    std::map<std::string, std::string> env = install.Env();
    env["HOPVANE_TEST_RETRY_WAIT_MS"] = std::to_string(kFirstWaitMs);
    ServerProcess server(install, install.exe(), env);
    ASSERT_TRUE(server.WaitServing());

    ChildProcess client(install.exe(), {"-d", out, http.Url("/busy.bin")}, install.Env());
    const ProcessResult handed = client.Wait(30s);
    EXPECT_EQ(handed.exitCode, 1) << handed.err;
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/busy.bin", kLength); }, 60s));

    const auto requests = http.Requests("/busy.bin");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "HEAD");
    EXPECT_EQ(requests[2].method, "HEAD");
    EXPECT_EQ(requests[3].method, "GET");
    // At least the waits: 300 ms, then twice that (a loaded machine may
    // take longer, never less).
    EXPECT_GE(requests[1].at - requests[0].at, std::chrono::milliseconds(kFirstWaitMs));
    EXPECT_GE(requests[2].at - requests[1].at, std::chrono::milliseconds(2 * kFirstWaitMs));
    Stop(server);
}

TEST(RetriesRoad, WithoutTheSettingTheFirstFailureEndsTheJob) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute("/busy.bin", FailsTwiceThenServes());
    http.SetRoute("/after.bin", TestRoute::Pattern(1000));
    const std::string out = install.dir() + "/out";
    std::map<std::string, std::string> env = install.Env();
    env["HOPVANE_TEST_RETRY_WAIT_MS"] = std::to_string(kFirstWaitMs);
    ServerProcess server(install, install.exe(), env);
    ASSERT_TRUE(server.WaitServing());
    for (const char* path : {"/busy.bin", "/after.bin"}) {
        ChildProcess client(install.exe(), {"-d", out, http.Url(path)}, install.Env());
        EXPECT_EQ(client.Wait(30s).exitCode, 1);
    }
    // The job after it runs once the first has failed.
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/after.bin", 1000); }, 60s));
    EXPECT_EQ(http.Requests("/busy.bin").size(), 1u);
    Stop(server);
}

}  // namespace
