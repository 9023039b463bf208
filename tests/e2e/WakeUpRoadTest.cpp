// A server whose 500 ms tick never runs: the clients' wake-ups and the
// worker's alone take every job in and fetch it to the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "ServerProcess.h"
#include "http/TestHttpServer.h"

using namespace std::chrono_literals;

// Twelve client processes hand one job each to a single server, and the test then looks at the
// finished files and at what the HTTP server was asked. The server has to be serving before the
// first client starts. The requests are counted only after the wait for all the files, because
// clients end as soon as their jobs are handed over, not when the downloads are done.
TEST(WakeUpRoad, JobsOfManyClientsAtOnceArriveWithoutATickEachFetchedOnce) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    const std::string out = install.dir() + "/out";
    constexpr int kClients = 12;
    // Job 0 gets 1000 bytes and job 11 gets 1407, so no two bodies have the same length and a
    // mix-up between jobs shows.
    for (int k = 0; k < kClients; ++k)
        http.SetRoute("/j" + std::to_string(k), TestRoute::Pattern(1000 + 37 * k));

    std::map<std::string, std::string> env = install.Env();
    // Set for the server alone; the clients below run with the plain install.Env().
    env["HOPVANE_TEST_NO_TICK"] = "1";
    ServerProcess server(install, install.exe(), env);
    ASSERT_TRUE(server.WaitServing());

    std::vector<ChildProcess> clients;
    for (int k = 0; k < kClients; ++k) {
        const std::string n = std::to_string(k);
        clients.emplace_back(install.exe(),
                             std::vector<std::string>{"-d", out, "-o", "j" + n + ".bin", http.Url("/j" + n)},
                             install.Env());
    }
    for (ChildProcess& client : clients) {
        const ProcessResult r = client.Wait(60s);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.err;
    }
    auto allThere = [&] {
        for (int k = 0; k < kClients; ++k)
            if (!HoldsTestBody(out + "/j" + std::to_string(k) + ".bin", 1000 + 37 * k)) return false;
        return true;
    };
    EXPECT_TRUE(WaitUntil(allThere, 60s));
    // Each job costs exactly one HEAD and one GET, so a job fetched twice would raise the count.
    // The ASSERT also guards the two index accesses behind it.
    for (int k = 0; k < kClients; ++k) {
        const auto requests = http.Requests("/j" + std::to_string(k));
        ASSERT_EQ(requests.size(), 2u) << "job " << k;
        EXPECT_EQ(requests[0].method, "HEAD");
        EXPECT_EQ(requests[1].method, "GET");
    }

    server.process().Signal(SIGTERM);
    const ProcessResult r = server.process().Wait(10s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}
