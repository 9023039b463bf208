// A server killed with SIGKILL while a body comes in over several
// connections keeps every range its record names: the restarted server
// fetches only the ranges missing, each once, and the file is byte-exact.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "http/TestHttpServer.h"
#include "storage/ResumeRecord.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::optional<TResumeRecord> RecordIn(const std::string& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".hopvane-", 0) == 0 && name.size() > 7 && name.substr(name.size() - 7) == ".resume")
            return ParseResumeRecord(ReadFile(e.path().string()));
    }
    return std::nullopt;
}

// "bytes=F-L" as the range [F, L + 1).
std::optional<TByteRange> AskedRange(const std::optional<std::string>& header) {
    if (!header || header->rfind("bytes=", 0) != 0) return std::nullopt;
    const std::string v = header->substr(6);
    const std::size_t dash = v.find('-');
    if (dash == std::string::npos) return std::nullopt;
    return TByteRange{std::stoull(v.substr(0, dash)), std::stoull(v.substr(dash + 1)) + 1};
}

TEST(SegmentsAfterKill, EveryMissingRangeIsFetchedOnceAndNoneTwice) {
    constexpr std::uint64_t kLength = 8u << 20;
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    const std::string out = install.dir() + "/out";
    std::ofstream(install.dir() + "/hopvane.ini") << "[config]\nmaxconnections=4\n";
    TestRoute paced = TestRoute::Pattern(kLength);
    paced.etag = "\"one\"";
    // 64 KiB every 100 ms per connection: the body takes seconds even over
    // four, and its record is synced every 2 s meanwhile.
    paced.paceBytes = 64u << 10;
    paced.paceMs = 100;
    http.SetRoute("/big.bin", paced);
    auto env = install.Env();
    env["HOPVANE_TEST_SEGMENT_BYTES"] = "262144";

    auto server = std::make_unique<ServerProcess>(install, install.exe(), env);
    ASSERT_TRUE(server->WaitServing());
    const ProcessResult client = RunProcess(install.exe(), {"-d", out, http.Url("/big.bin")}, env);
    ASSERT_EQ(client.exitCode, 1) << client.err;
    // Killed once the record names ranges of more than one connection.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto r = RecordIn(out);
            return r && r->ranges.Ranges().size() >= 2;
        },
        60s))
        << "answers at once: " << http.MostAtOnce();
    server->process().Signal(SIGKILL);
    server->process().Wait(15s);
    server.reset();
    const auto kept = RecordIn(out);
    ASSERT_TRUE(kept);
    ASSERT_FALSE(kept->ranges.Empty());
    const std::size_t requestsBefore = http.Requests("/big.bin").size();

    // Back at full speed, restarted by the journal at the next start.
    TestRoute fast = TestRoute::Pattern(kLength);
    fast.etag = "\"one\"";
    http.SetRoute("/big.bin", fast);
    http.SetRoute("/next.bin", TestRoute::Pattern(1000));
    // Restarted by a client with a job of its own, as a user would.
    const ProcessResult launcher = RunProcess(install.exe(), {"-c", "-d", out, http.Url("/next.bin")}, env, 30s);
    ASSERT_EQ(launcher.exitCode, 1) << launcher.err;
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(out + "/big.bin"); }, 60s));
    EXPECT_TRUE(HoldsTestBody(out + "/big.bin", kLength));

    // Every GET of the restarted server asks for bytes the record did not
    // hold, and together they ask for each missing byte once.
    const auto requests = http.Requests("/big.bin");
    TRangeSet asked;
    std::uint64_t askedBytes = 0;
    for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
        if (requests[i].method != "GET") continue;
        const auto range = AskedRange(requests[i].range);
        ASSERT_TRUE(range) << "a GET without a range";
        const std::uint64_t end = std::min<std::uint64_t>(range->end, kLength);
        for (const TByteRange& held : kept->ranges.Ranges())
            EXPECT_TRUE(end <= held.first || range->first >= held.end)
                << "asked " << range->first << "-" << end << " again, on disk " << held.first << "-" << held.end;
        askedBytes += end - range->first;
        asked.Add(range->first, end);
    }
    EXPECT_EQ(askedBytes, asked.Bytes()) << "a range was asked twice";
    TRangeSet whole = kept->ranges;
    for (const TByteRange& r : asked.Ranges()) whole.Add(r);
    EXPECT_TRUE(whole.Holds(0, kLength));

    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/next.bin", 1000); }, 30s));
    for (pid_t pid : PidsOfExecutable(install.exe())) kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return PidsOfExecutable(install.exe()).empty(); }, 15s));
}

}  // namespace
