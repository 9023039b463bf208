// The queue outlives its server: jobs queued in a server that is killed or
// closed come back at the next start, before any new job, each once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "http/TestHttpServer.h"
#include "queue/QueueJournal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string JournalOf(const PrivateInstall& install) {
    return install.dir() + "/hopvane.queue";
}

// Reads the file afresh on every call, so it can be polled while the server is still running and
// changing its queue.
std::size_t JobsInJournal(const PrivateInstall& install) {
    return ReadQueueJournal(JournalOf(install)).contents.jobs.size();
}

// A download asks with HEAD before it asks with GET, so only the GETs are counted: a job that ran
// once gives 1, not 2.
std::size_t Gets(const TestHttpServer& http, const std::string& path) {
    const auto requests = http.Requests(path);
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(), [](const RecordedRequest& r) { return r.method == "GET"; }));
}

// The visible files of a folder (a download in progress may keep a hidden
// one of its own), sorted.
std::vector<std::string> VisibleFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code passed in, a folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.front() != '.') names.push_back(name);
    }
    // Directory order is unspecified; sorting lets a caller compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

struct EndCase {
    const char* name;
    int signal;
    int exitCode;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the struct's raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class QueueSurvives : public ::testing::TestWithParam<EndCase> {};

TEST_P(QueueSurvives, EveryJobArrivesOnceAfterTheRestartAndBeforeANewOne) {
    const EndCase& c = GetParam();
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    const std::string out = install.dir() + "/out";
    const std::vector<std::pair<std::string, std::uint64_t>> files = {
        {"first.bin", 300000}, {"second.bin", 40000}, {"third.bin", 50000}, {"fourth.bin", 60000}};
    for (const auto& [name, length] : files) http.SetRoute("/" + name, TestRoute::Pattern(length));
    TestRoute stalls = TestRoute::Pattern(300000);
    stalls.stallAfter = 100000;  // the first download is still running when the server ends
    // Must come after the loop above, which gave this path a route that does not stall; the later
    // route replaces it.
    http.SetRoute("/first.bin", stalls);

    auto server = std::make_unique<ServerProcess>(install);
    ASSERT_TRUE(server->WaitServing());
    // Only three of the four files are queued here. The fourth is held back as the new job that
    // comes with the restart.
    for (int i = 0; i < 3; ++i) {
        const ProcessResult client =
            RunProcess(install.exe(), {"-d", out, http.Url("/" + files[i].first)}, install.Env());
        ASSERT_EQ(client.exitCode, 1) << client.err;
    }
    // Both conditions are needed before the signal: three journal entries show that the running
    // job is still listed beside the waiting ones, and one GET shows that its body was asked for.
    // Without the second, the count of two GETs checked at the end could come out as one.
    ASSERT_TRUE(WaitUntil([&] { return JobsInJournal(install) == 3 && Gets(http, "/first.bin") == 1; }, 30s));

    server->process().Signal(c.signal);
    const ProcessResult ended = server->process().Wait(15s);
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, c.exitCode) << ended.err;
    server.reset();
    // Read only after the first server has ended and before another starts, so nothing is changing
    // the file and it shows exactly what was left behind.
    const JournalFile kept = ReadQueueJournal(JournalOf(install));
    ASSERT_EQ(kept.contents.jobs.size(), 3u);
    EXPECT_EQ(kept.contents.jobs[0].url, http.Url("/first.bin"));  // the running one first
    EXPECT_EQ(kept.contents.jobs[0].outFolder, out);

    // Restarted by a client with a job of its own, as a user would.
    http.SetRoute("/first.bin", TestRoute::Pattern(300000));
    // The stalling route has just been replaced, so the restored first job can finish. The new job
    // reaches the server at its very start, which is what puts the order of restored and new jobs
    // to the test.
    const ProcessResult launcher =
        RunProcess(install.exe(), {"-c", "-d", out, http.Url("/fourth.bin")}, install.Env(), 30s);
    ASSERT_EQ(launcher.exitCode, 1) << launcher.err;
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const auto& [name, length] : files)
                if (!HoldsTestBody(out + "/" + name, length)) return false;
            return JobsInJournal(install) == 0;
        },
        60s));
    // Checked again file by file, so that after a timeout the message names the file that is
    // missing or wrong.
    for (const auto& [name, length] : files) EXPECT_TRUE(HoldsTestBody(out + "/" + name, length)) << name;
    // The whole listing is compared, so a job run twice and saved under a second name would show
    // up as an extra entry.
    EXPECT_EQ(VisibleFiles(out),
              (std::vector<std::string>{"first.bin", "fourth.bin", "second.bin", "third.bin"}));
    EXPECT_EQ(Gets(http, "/first.bin"), 2u);  // the one cut off, and the restored one
    EXPECT_EQ(Gets(http, "/second.bin"), 1u);
    EXPECT_EQ(Gets(http, "/third.bin"), 1u);
    EXPECT_EQ(Gets(http, "/fourth.bin"), 1u);
    // The restored jobs ran first, in their order, then the new one.
    std::vector<std::string> order;
    // Called without a path, this gives the requests for all routes, so the order across files can
    // be compared. "/first.bin" stands twice: once from the server that was ended, once from the
    // restarted one.
    for (const RecordedRequest& r : http.Requests())
        if (r.method == "GET") order.push_back(r.target);
    EXPECT_EQ(order, (std::vector<std::string>{"/first.bin", "/first.bin", "/second.bin", "/third.bin",
                                               "/fourth.bin"}));

    // This server was started by the launcher, so no ServerProcess object holds it; it is found by
    // its executable's path.
    for (pid_t pid : PidsOfExecutable(install.exe())) kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return PidsOfExecutable(install.exe()).empty(); }, 15s));
}

// SIGKILL cannot be caught, so that case leaves no chance to save at the end and the journal must
// already be on disk; its exit code is 128 + 9 = 137. SIGTERM goes through the normal close and
// gives 0.
INSTANTIATE_TEST_SUITE_P(Ends, QueueSurvives,
                         ::testing::Values(EndCase{"KilledMidDownload", SIGKILL, 128 + SIGKILL},
                                           EndCase{"ClosedBySigterm", SIGTERM, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QueueJournalAtStart, AJournalWithGarbageAtItsEndGivesBackItsSoundJobs) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute("/one.bin", TestRoute::Pattern(30000));
    http.SetRoute("/two.bin", TestRoute::Pattern(31000));
    const std::string out = install.dir() + "/out";
    const JobTexts one{http.Url("/one.bin"), "", "", out};
    const JobTexts two{http.Url("/two.bin"), "", "", out};
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server starts. The space after \xef also ends that hex escape.
    std::ofstream(JournalOf(install), std::ios::binary)
        << EncodeQueueJournal({one, two}) << "job 12 0 0\n\xde\xad\xbe\xef truncated by hand";

    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());
    EXPECT_TRUE(WaitUntil(
        [&] { return HoldsTestBody(out + "/one.bin", 30000) && HoldsTestBody(out + "/two.bin", 31000); },
        60s));
    // Only the header line is left, so the finished jobs and the garbage have both gone from the
    // file.
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(JournalOf(install)) == "hopvane queue 1\n"; }, 10s));
    EXPECT_EQ(Gets(http, "/one.bin"), 1u);
    EXPECT_EQ(Gets(http, "/two.bin"), 1u);

    server.process().Signal(SIGTERM);
    EXPECT_EQ(server.process().Wait(15s).exitCode, 0);
}

}  // namespace
