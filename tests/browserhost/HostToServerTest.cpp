// The host with the real program: it starts a server when none runs, hands
// the browser's job to it with its cookies and referrer, and never waits
// for the download; the job then follows every rule a command-line job does.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "HostProcess.h"
#include "ServerProcess.h"
#include "http/TestHttpServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// A private install of the program with the host beside it, as installed.
class HostBesideProgram : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = install_.dir() + "/hopvane-browser-host";
        fs::copy_file(HOPVANE_HOST_EXE, host_);
        fs::permissions(host_, fs::perms::owner_all);
        out_ = install_.dir() + "/out";
    }
    void TearDown() override {
        // The server a host launches is no child of ours: end it by its id.
        for (pid_t pid : PidsOfExecutable(install_.exe())) kill(pid, SIGTERM);
        EXPECT_TRUE(WaitUntil([&] { return PidsOfExecutable(install_.exe()).empty(); }, 30s));
    }
    std::unique_ptr<HostProcess> StartHost() {
        return std::make_unique<HostProcess>(host_, std::vector<std::string>{"browser@hopvane"},
                                             install_.Env());
    }

    PrivateInstall install_{HOPVANE_EXE};
    std::string host_;
    std::string out_;
};

std::string StreamOf(pid_t pid, int fd) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
}

TEST_F(HostBesideProgram, WithNoServerRunningStartsOneAndAnswersBeforeTheDownloadEnds) {
    TestHttpServer http;
    TestRoute stalls = TestRoute::Pattern(500000);
    stalls.stallAfter = 1000;  // the download cannot end while the test runs
    http.SetRoute("/captured.bin", stalls);
    auto host = StartHost();
    const Json job = {{"url", http.Url("/captured.bin")},
                      {"referrer", http.Url("/page.html")},
                      {"cookies", "session=s3cr3t; lang=en"},
                      {"filename", "captured.bin"},
                      {"folder", out_}};
    ASSERT_TRUE(host->Send(Frame(job.dump())));
    const auto answer = host->ReadAnswer(60s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(Json::parse(*answer), Json({{"ok", true}}));
    host->CloseInput();
    const HostProcess::Ended ended = host->Wait(30s);
    EXPECT_TRUE(ended.ended);
    EXPECT_EQ(ended.exitCode, 0) << ended.err;

    // The server downloads with the browser's cookies and referrer.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const RecordedRequest& r : http.Requests("/captured.bin"))
                if (r.method == "GET") return true;
            return false;
        },
        60s));
    for (const RecordedRequest& r : http.Requests("/captured.bin")) {
        EXPECT_EQ(r.cookie, "session=s3cr3t; lang=en") << r.method;
        EXPECT_EQ(r.referer, http.Url("/page.html")) << r.method;
    }
    EXPECT_FALSE(fs::exists(out_ + "/captured.bin"));  // still downloading: nobody waited for it

    // The server holds none of the browser's streams and outlives its port.
    const std::vector<pid_t> servers = PidsOfExecutable(install_.exe());
    ASSERT_EQ(servers.size(), 1u);
    for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(StreamOf(servers[0], fd), "/dev/null") << fd;
    EXPECT_EQ(getsid(servers[0]), servers[0]);
}

TEST_F(HostBesideProgram, AJobFromTheBrowserNeverOverwritesAFile) {
    TestHttpServer http;
    http.SetRoute("/report.bin", TestRoute::Pattern(70000));
    ServerProcess server(install_);
    ASSERT_TRUE(server.WaitServing());
    fs::create_directories(out_);
    std::ofstream(out_ + "/report.bin") << "mine";

    auto host = StartHost();
    ASSERT_TRUE(host->Send(Frame(
        Json({{"url", http.Url("/report.bin")}, {"filename", "report.bin"}, {"folder", out_}}).dump())));
    const auto answer = host->ReadAnswer(60s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(Json::parse(*answer), Json({{"ok", true}}));
    host->CloseInput();
    EXPECT_EQ(host->Wait(30s).exitCode, 0);

    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out_ + "/report (1).bin", 70000); }, 60s));
    EXPECT_EQ(ReadFile(out_ + "/report.bin"), "mine");
    server.process().Signal(SIGTERM);
    EXPECT_EQ(server.process().Wait(30s).exitCode, 0);
}

}  // namespace
