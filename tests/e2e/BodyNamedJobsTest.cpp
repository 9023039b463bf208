// Jobs whose server names the file only in the answer to the GET (a name
// made per request), queued at a running server process one after another:
// each is saved under that name, whether it waited behind a running
// download or followed the one before it at once, and also when its first
// GET was cut before any answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "http/TestHttpServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kNamedJobs = 6;
constexpr std::uint64_t kFirstLength = 300000;

struct QueueCase {
    const char* name;
    bool keepAlive;          // the test server keeps connections for the next request
    bool behindARunningOne;  // the jobs queue while a first download is held open
    bool firstGetCut;        // each named job's first GET is closed before any answer
    bool amongOtherJobs;     // other kinds of jobs are queued between the named ones
};

void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.name;
}

class BodyNamedJobs : public ::testing::TestWithParam<QueueCase> {};

std::uint64_t LengthOf(int k) {
    return 9000 + 3001 * static_cast<std::uint64_t>(k);
}

std::string Listing(const std::string& folder) {
    std::string names;
    for (const auto& entry : fs::directory_iterator(folder)) names += entry.path().filename().string() + " ";
    return names;
}

// A job of another kind before named job `k`: an out-file, a body cut
// half-way and resumed, a body without a length and a name hint, a 404.
std::vector<std::string> OtherJob(TestHttpServer& http, const std::string& out, int k) {
    const std::string n = std::to_string(k);
    switch (k % 4) {
        case 0:
            http.SetRoute("/plain" + n, TestRoute::Pattern(LengthOf(k)));
            return {"-d", out, "-o", "plain " + n + ".bin", http.Url("/plain" + n)};
        case 1: {
            TestRoute dropped = TestRoute::Pattern(3 * LengthOf(k));
            dropped.dropAfter = LengthOf(k) + 1;
            http.SetRoute("/dropped" + n + ".bin", dropped);
            return {"-d", out, http.Url("/dropped" + n + ".bin")};
        }
        case 2: {
            TestRoute unsized = TestRoute::Pattern(LengthOf(k));
            unsized.framing = TestRoute::Framing::CloseDelimited;
            http.SetRoute("/unsized" + n, unsized);
            return {"-d", out, "-f", "no length " + n, http.Url("/unsized" + n)};
        }
        default:
            return {"-d", out, "-o", "missing " + n + ".bin", http.Url("/missing" + n)};
    }
}

}  // namespace

TEST_P(BodyNamedJobs, EveryJobIsSavedUnderTheNameItsGetAnswerGives) {
    const QueueCase& c = GetParam();
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetKeepAlive(c.keepAlive);
    const std::string out = install.dir() + "/downloads";

    auto release = std::make_shared<std::atomic<bool>>(false);
    TestRoute first = TestRoute::Pattern(kFirstLength);
    first.holdAfter = kFirstLength / 3;
    first.release = release;
    http.SetRoute("/first.bin", first);

    std::vector<std::vector<std::string>> clients;
    for (int k = 0; k < kNamedJobs; ++k) {
        const std::string n = std::to_string(k);
        TestRoute named = TestRoute::Pattern(LengthOf(k));
        // Nothing in the answer to the header request names the file.
        named.getHeaders = {{"Content-Disposition", "attachment; filename=\"report " + n + ".pdf\""}};
        named.dropBeforeHeaders = c.firstGetCut;
        http.SetRoute("/cd" + n, named);
        if (c.amongOtherJobs) clients.push_back(OtherJob(http, out, k));
        clients.push_back({"-d", out, http.Url("/cd" + n + "?session=" + n)});
    }

    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());

    if (c.behindARunningOne) {
        const ProcessResult r =
            RunProcess(install.exe(), {"-d", out, http.Url("/first.bin")}, install.Env(), 40s);
        ASSERT_EQ(r.exitCode, 1) << r.err;
        // The first body is held part-way: every later job waits for it.
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const RecordedRequest& q : http.Requests("/first.bin"))
                    if (q.method == "GET") return true;
                return false;
            },
            30s));
    }
    // One client after another, so the jobs queue in this order.
    for (const std::vector<std::string>& args : clients) {
        const ProcessResult r = RunProcess(install.exe(), args, install.Env(), 40s);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.err;
    }
    release->store(true);

    auto allDone = [&] {
        for (int k = 0; k < kNamedJobs; ++k) {
            const std::string n = std::to_string(k);
            if (fs::exists(out + "/cd" + n)) return true;  // named wrongly: no point waiting
            if (!HoldsTestBody(out + "/report_" + n + ".pdf", LengthOf(k))) return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitUntil(allDone, 120s)) << Listing(out);
    for (int k = 0; k < kNamedJobs; ++k) {
        const std::string n = std::to_string(k);
        EXPECT_TRUE(HoldsTestBody(out + "/report_" + n + ".pdf", LengthOf(k)))
            << "job " << n << ": " << Listing(out);
        EXPECT_FALSE(fs::exists(out + "/cd" + n)) << "job " << n << " was named from its URL";
        const std::vector<RecordedRequest> requests = http.Requests("/cd" + n);
        ASSERT_EQ(requests.size(), c.firstGetCut ? 3u : 2u) << "job " << n;
        EXPECT_EQ(requests[0].method, "HEAD");
        EXPECT_EQ(requests.back().method, "GET");
    }
    if (c.behindARunningOne) {
        EXPECT_TRUE(HoldsTestBody(out + "/first.bin", kFirstLength));
    }

    server.process().Signal(SIGTERM);
    const ProcessResult r = server.process().Wait(10s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Queue, BodyNamedJobs,
    ::testing::Values(QueueCase{"BehindARunningDownloadKeptConnections", true, true, false, false},
                      QueueCase{"BehindARunningDownloadNewConnections", false, true, false, false},
                      QueueCase{"BackToBackKeptConnections", true, false, false, false},
                      QueueCase{"BackToBackNewConnections", false, false, false, false},
                      QueueCase{"AmongOtherJobsBehindARunningDownload", false, true, false, true},
                      QueueCase{"FirstGetCutBehindARunningDownload", false, true, true, false},
                      QueueCase{"FirstGetCutKeptConnectionsAmongOtherJobs", true, true, true, true}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });
