// The road of a job on the built program: clients hand jobs to a running
// server, which downloads them one after another.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "http/TestHttpServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct ClientJob {
    std::vector<std::string> args;  // the client's command line
    std::string path;               // the route it fetches
    std::string expectedFile;       // under the out folder; empty: nothing written
    std::uint64_t length;           // body length
};

// Four jobs of each kind: plain with an out-file, dropped connections named
// from the URL, Content-Disposition names (every other one sent only in the
// answer to the GET), no Content-Length with a name hint, and a 404.
std::vector<ClientJob> MakeJobs(TestHttpServer& http, const std::string& out) {
    std::vector<ClientJob> jobs;
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k);
        const std::uint64_t length = 20000 + 7919 * k;

        http.SetRoute("/plain" + n, TestRoute::Pattern(length));
        jobs.push_back({{"-d", out, "-o", "plain " + n + ".bin", "-r", "http://ref.example/" + n,
                         http.Url("/plain" + n)},
                        "/plain" + n,
                        "plain " + n + ".bin",
                        length});

        TestRoute dropped = TestRoute::Pattern(3 * length);
        dropped.dropAfter = length + 1;
        dropped.dropOn = TestRoute::DropOn::FirstGet;
        http.SetRoute("/dropped" + n + ".bin", dropped);
        jobs.push_back({{"-d", out, http.Url("/dropped" + n + ".bin")},
                        "/dropped" + n + ".bin",
                        "dropped" + n + ".bin",
                        3 * length});

        TestRoute named = TestRoute::Pattern(length);
        const std::pair<std::string, std::string> cd{"Content-Disposition",
                                                     "attachment; filename=\"report " + n + ".pdf\""};
        if (k % 2 == 1)
            named.getHeaders = {cd};
        else
            named.headers = {cd};
        http.SetRoute("/cd" + n, named);
        jobs.push_back(
            {{"-d", out, http.Url("/cd" + n + "?session=1")}, "/cd" + n, "report_" + n + ".pdf", length});

        TestRoute unsized = TestRoute::Pattern(length);
        unsized.framing = TestRoute::Framing::CloseDelimited;
        http.SetRoute("/unsized" + n, unsized);
        jobs.push_back({{"-d", out, "-f", "no length " + n, http.Url("/unsized" + n)},
                        "/unsized" + n,
                        "no_length_" + n,
                        length});

        jobs.push_back(
            {{"-d", out, "-o", "missing" + n + ".bin", http.Url("/missing" + n)}, "/missing" + n, "", 0});
    }
    return jobs;
}

}  // namespace

TEST(RoadOfAJob, TwentyClientsAtOnceEachFileArrivesByteExactAndTheServerExitsZero) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    const std::string out = install.dir() + "/downloads/today";
    const std::vector<ClientJob> jobs = MakeJobs(http, out);
    ASSERT_EQ(jobs.size(), 20u);

    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());

    std::vector<ChildProcess> clients;
    for (const ClientJob& job : jobs) clients.emplace_back(install.exe(), job.args, install.Env());
    for (ChildProcess& client : clients) {
        const ProcessResult r = client.Wait(40s);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.err;
    }

    // Every job ends by asking for its body (the 404 once, for its headers).
    auto allDone = [&] {
        for (const ClientJob& job : jobs) {
            if (job.expectedFile.empty()) {
                if (http.Requests(job.path).empty()) return false;
            } else if (!HoldsTestBody(out + "/" + job.expectedFile, job.length)) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(WaitUntil(allDone, 120s));
    // One more tick lets the last finish settle before the close.
    std::this_thread::sleep_for(1s);

    for (const ClientJob& job : jobs) {
        if (job.expectedFile.empty()) {
            EXPECT_EQ(http.Requests(job.path).size(), 1u) << job.path;
        } else {
            EXPECT_TRUE(HoldsTestBody(out + "/" + job.expectedFile, job.length)) << job.expectedFile;
        }
    }
    // Only the expected files, so the 404s wrote nothing under any name.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) ++files;
    EXPECT_EQ(files, 16u);
    for (int k = 0; k < 4; ++k) {
        for (const RecordedRequest& r : http.Requests("/plain" + std::to_string(k)))
            EXPECT_EQ(r.referer.value_or(""), "http://ref.example/" + std::to_string(k));
        EXPECT_GE(http.Requests("/dropped" + std::to_string(k) + ".bin").size(), 3u);
    }

    server.process().Signal(SIGTERM);
    const ProcessResult r = server.process().Wait(10s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(RoadOfAJob, LaunchWithDashCFromAShellStartsAServerThatFetchesWithTheReferer) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute("/first.bin", TestRoute::Pattern(123457));
    const std::string out = install.dir() + "/out";
    // A user who has downloaded before: the out folder is remembered.
    WriteSettings(install, out);

    const auto started = std::chrono::steady_clock::now();
    const ProcessResult launcher = RunProcess(
        install.exe(), {"-c", "-r", "http://ref.example/page", http.Url("/first.bin")}, install.Env(), 30s);
    EXPECT_FALSE(launcher.timedOut);
    EXPECT_EQ(launcher.exitCode, 1) << launcher.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    const std::vector<pid_t> servers = PidsOfExecutable(install.exe());
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/first.bin", 123457); }, 30s));
    const auto requests = http.Requests("/first.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].range.value_or(""), "bytes=0-123457");
    for (const RecordedRequest& r : requests) EXPECT_EQ(r.referer.value_or(""), "http://ref.example/page");

    // The launched server is no child of ours: end it by its id.
    kill(servers[0], SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return PidsOfExecutable(install.exe()).empty(); }, 10s));
    EXPECT_NE(ReadFile(install.dir() + "/hopvane.mru").find(http.Url("/first.bin")), std::string::npos);
}
