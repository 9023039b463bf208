// A server needs no display: with none to open (cron, SSH, or a display
// that refuses the connection) it runs on the offscreen platform, says so
// once, and downloads its jobs. The children get no QT_QPA_PLATFORM, so the
// program itself must choose.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "ServerProcess.h"
#include "http/TestHttpServer.h"
#include "support/FreeDisplay.h"

using namespace std::chrono_literals;

namespace {

// Runs the built program under each display setting, once started directly with its job and once
// launched by a client with -c. SetUp prepares the route and, where needed, a display number;
// EnvWithout then turns the case into the child's environment. Both tests wait for the whole file
// on disk before they send SIGTERM, and only the first counts the fallback line.
const std::string kFallbackLine = "no display could be opened; running without a window";

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct DisplayCase {
    const char* name;
    const char* variable;  // set to `value`, or null for no display at all
    const char* value;     // null with DISPLAY: a display number nobody serves
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.name;
}

class HeadlessServer : public ::testing::TestWithParam<DisplayCase> {
protected:
    void SetUp() override {
        // Only a variable without a value needs a number; with no variable at all display_ stays
        // null.
        if (!GetParam().value && GetParam().variable) {
            display_ = std::make_unique<FreeDisplay>();
            ASSERT_TRUE(display_->ok()) << "no free X display number";
        }
        http.SetRoute("/file.bin", TestRoute::Pattern(30000));
    }

    std::map<std::string, std::string> EnvWithout(const DisplayCase& c) const {
        auto env = install.Env();
        env["QT_QPA_PLATFORM"] = kUnsetEnv;
        // display_ is dereferenced only for a variable without a value, the same condition under
        // which SetUp has filled it.
        if (c.variable) env[c.variable] = c.value ? std::string(c.value) : display_->name();
        return env;
    }

    std::unique_ptr<FreeDisplay> display_;
    PrivateInstall install{HOPVANE_EXE};
    TestHttpServer http;
    // Built from install, so it must stay declared after it: members are initialised in
    // declaration order.
    const std::string out = install.dir() + "/out";
};

TEST_P(HeadlessServer, FirstProcessWithAJobDownloadsItAndSaysSoOnce) {
    ChildProcess server(install.exe(), {"-d", out, http.Url("/file.bin")}, EnvWithout(GetParam()),
                        install.dir());
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/file.bin", 30000); }, 30s));
    // The file is complete by now, so this shows that the server outlives its job.
    EXPECT_TRUE(server.Running()) << "the server ended";
    server.Signal(SIGTERM);
    const ProcessResult r = server.Wait(15s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Counted after Wait, so a repeat printed as late as shutdown would be seen as well.
    EXPECT_EQ(Occurrences(r.err, kFallbackLine), 1u) << r.err;
}

TEST_P(HeadlessServer, ServerLaunchedByDashCDownloadsTheClientsJob) {
    // The client ends with 1 once the job is handed over, while the server it launched runs on.
    const ProcessResult client =
        ChildProcess(install.exe(), {"-c", "-d", out, http.Url("/file.bin")}, EnvWithout(GetParam()),
                     install.dir())
            .Wait(30s);
    EXPECT_EQ(client.exitCode, 1) << client.err;
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/file.bin", 30000); }, 30s));
    // The test holds no ChildProcess for that server, so it is found by its executable's path.
    // Exactly one must exist before servers[0] is signalled, and its end is seen by the path's
    // disappearance, not by an exit code.
    const std::vector<pid_t> servers = PidsOfExecutable(install.exe());
    ASSERT_EQ(servers.size(), 1u);
    kill(servers[0], SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return PidsOfExecutable(install.exe()).empty(); }, 15s));
}

// Three cases for two tests make six runs. The case names become part of the test names, where
// GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Displays, HeadlessServer,
                         ::testing::Values(DisplayCase{"NoDisplayAtAll", nullptr, nullptr},
                                           DisplayCase{"X11DisplayThatRefuses", "DISPLAY", nullptr},
                                           DisplayCase{"WaylandDisplayThatRefuses", "WAYLAND_DISPLAY",
                                                       "hopvane-test-no-such-display"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
