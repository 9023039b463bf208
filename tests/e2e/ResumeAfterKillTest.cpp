// A server killed with SIGKILL in the middle of a body loses only what was
// not yet on disk: the restarted server takes the job back from its queue
// journal and resumes it from the count in the partial file's record, or
// starts again from byte 0 when the resource is another one now.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "http/TestHttpServer.h"
#include "storage/ResumeRecord.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The record a download in progress keeps in `folder`, if any.
std::optional<TResumeRecord> RecordIn(const std::string& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".hopvane-", 0) == 0 && name.size() > 7 && name.substr(name.size() - 7) == ".resume")
            return ParseResumeRecord(ReadFile(e.path().string()));
    }
    return std::nullopt;
}

std::vector<RecordedRequest> Gets(const TestHttpServer& http, const std::string& path) {
    std::vector<RecordedRequest> gets;
    for (const auto& r : http.Requests(path))
        if (r.method == "GET") gets.push_back(r);
    return gets;
}

struct RestartCase {
    const char* name;
    std::string etagBefore;      // the resource's ETag while the first server runs
    std::string etagAfter;       // its ETag when the server is back
    std::uint64_t lengthAfter;   // its length then
    std::uint64_t versionAfter;  // its content then (TestRoute::version)
    bool ignoresIfRange;         // the web server then
    std::string resumedRange;    // the first GET of the restarted server
    std::string ifRange;         // and its If-Range ("-" for none)
};

void PrintTo(const RestartCase& c, std::ostream* os) {
    *os << c.name;
}

class KilledServer : public ::testing::TestWithParam<RestartCase> {};

TEST_P(KilledServer, RestartedServerCompletesTheFileFromTheRecordedCount) {
    const RestartCase& c = GetParam();
    constexpr std::uint64_t kLength = 3u << 20;
    constexpr std::uint64_t kBeforeKill = 1u << 20;
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    const std::string out = install.dir() + "/out";
    TestRoute stalls = TestRoute::Pattern(kLength);
    stalls.etag = c.etagBefore;
    stalls.stallAfter = kBeforeKill;
    http.SetRoute("/big.bin", stalls);

    auto server = std::make_unique<ServerProcess>(install);
    ASSERT_TRUE(server->WaitServing());
    const ProcessResult client = RunProcess(install.exe(), {"-d", out, http.Url("/big.bin")}, install.Env());
    ASSERT_EQ(client.exitCode, 1) << client.err;
    // The record advances within about 2 s of the bytes' arrival.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto r = RecordIn(out);
            return r && r->bytes == kBeforeKill;
        },
        30s));
    server->process().Signal(SIGKILL);
    server->process().Wait(15s);
    server.reset();
    EXPECT_FALSE(fs::exists(out + "/big.bin"));

    TestRoute back = TestRoute::Pattern(c.lengthAfter);
    back.etag = c.etagAfter;
    back.version = c.versionAfter;
    back.ignoreIfRange = c.ignoresIfRange;
    http.SetRoute("/big.bin", back);
    http.SetRoute("/next.bin", TestRoute::Pattern(1000));
    // Restarted by a client with a job of its own, as a user would.
    const ProcessResult launcher =
        RunProcess(install.exe(), {"-c", "-d", out, http.Url("/next.bin")}, install.Env(), 30s);
    ASSERT_EQ(launcher.exitCode, 1) << launcher.err;
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(out + "/big.bin"); }, 60s));
    EXPECT_TRUE(WaitUntil([&] { return !RecordIn(out).has_value(); }, 10s));
    EXPECT_TRUE(HoldsTestBody(out + "/big.bin", c.lengthAfter, c.versionAfter));
    const auto gets = Gets(http, "/big.bin");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[1].range.value_or("-"), c.resumedRange);
    EXPECT_EQ(gets[1].ifRange.value_or("-"), c.ifRange);
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/next.bin", 1000); }, 30s));
    // A published body's record goes once the job is out of the journal.
    EXPECT_TRUE(WaitUntil([&] { return !RecordIn(out).has_value(); }, 10s));
    for (const auto& e : fs::directory_iterator(out))
        EXPECT_NE(e.path().filename().string().rfind(".hopvane-", 0), 0u) << "left behind: " << e.path();

    for (pid_t pid : PidsOfExecutable(install.exe())) kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return PidsOfExecutable(install.exe()).empty(); }, 15s));
}

INSTANTIATE_TEST_SUITE_P(
    Resources, KilledServer,
    ::testing::Values(
        RestartCase{"Unchanged", "\"one\"", "\"one\"", 3u << 20, 0, false, "bytes=1048576-3145728", "\"one\""},
        RestartCase{"ChangedWithANewETag", "\"one\"", "\"two\"", 4u << 20, 7, false, "bytes=0-4194304", "-"},
        RestartCase{"ChangedAndIfRangeIgnored", "\"one\"", "\"two\"", 3u << 20, 7, true, "bytes=0-3145728", "-"},
        RestartCase{"NewLengthUnderTheSameETag", "\"one\"", "\"one\"", 4u << 20, 7, true, "bytes=0-4194304", "-"},
        RestartCase{"WeakETagUnchanged", "W/\"one\"", "W/\"one\"", 3u << 20, 0, false, "bytes=1048576-3145728",
                    "-"},
        RestartCase{"WeakETagChanged", "W/\"one\"", "W/\"two\"", 3u << 20, 7, true, "bytes=0-3145728", "-"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
