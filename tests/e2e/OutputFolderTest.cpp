// A folder that cannot be made is told on the server's standard error too
// (a headless server has no window to show it), costs no body, and the next
// job runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "ServerProcess.h"
#include "http/TestHttpServer.h"

using namespace std::chrono_literals;

TEST(OutputFolder, UncreatableOneIsToldOnStandardErrorAndTheNextJobRuns) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute("/lost.bin", TestRoute::Pattern(40000));
    http.SetRoute("/kept.bin", TestRoute::Pattern(30000));
    std::ofstream(install.dir() + "/plain") << "a file where a folder should be";
    const std::string bad = install.dir() + "/plain/sub";
    const std::string out = install.dir() + "/out";

    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());
    ASSERT_EQ(RunProcess(install.exe(), {"-d", bad, http.Url("/lost.bin")}, install.Env()).exitCode, 1);
    ASSERT_EQ(RunProcess(install.exe(), {"-d", out, http.Url("/kept.bin")}, install.Env()).exitCode, 1);
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/kept.bin", 30000); }, 30s));
    server.process().Signal(SIGTERM);
    const ProcessResult ended = server.process().Wait(15s);
    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_NE(ended.err.find("ERROR: Create directory failed!\n" + bad + "\n"), std::string::npos) << ended.err;
    const auto asked = http.Requests("/lost.bin");
    ASSERT_EQ(asked.size(), 1u);  // the header request only: no body fetched
    EXPECT_EQ(asked[0].method, "HEAD");
}
