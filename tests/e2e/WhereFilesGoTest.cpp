// Where the built program puts a job's file: the user's download folder on
// a fresh install, and names and folders in bytes that are not UTF-8 kept
// exactly as given.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "http/TestHttpServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The environment of a user whose home is `home` and who set no XDG
// folders (an empty value counts as unset).
std::map<std::string, std::string> UserEnv(const PrivateInstall& install, const std::string& home) {
    std::map<std::string, std::string> env = install.Env();
    env["HOME"] = home;
    env["XDG_DOWNLOAD_DIR"] = "";
    env["XDG_CONFIG_HOME"] = home + "/.config";
    return env;
}

ProcessResult HandOver(const PrivateInstall& install, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
    ChildProcess client(install.exe(), args, env);
    return client.Wait(40s);
}

ProcessResult Close(ServerProcess& server) {
    server.process().Signal(SIGTERM);
    return server.process().Wait(10s);
}

}  // namespace

TEST(WhereFilesGo, FreshInstallPutsFilesIntoTheDownloadsFolderAndShowsIt) {
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute("/fresh.bin", TestRoute::Pattern(3000));
    const std::string home = install.dir() + "/home";
    fs::create_directory(home);
    const auto env = UserEnv(install, home);

    ServerProcess server(install, install.exe(), env);
    ASSERT_TRUE(server.WaitServing());
    const ProcessResult client = HandOver(install, {http.Url("/fresh.bin")}, env);
    EXPECT_EQ(client.exitCode, 1) << client.err;
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(home + "/Downloads/fresh.bin", 3000); }, 30s));
    const ProcessResult r = Close(server);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("Unable to create directory"), std::string::npos) << r.err;
    // The Outfolder field showed the folder: the close saved it.
    const std::string ini = ReadFile(install.dir() + "/hopvane.ini");
    EXPECT_NE(ini.find("lastfolder=" + home + "/Downloads\n"), std::string::npos) << ini;
}

namespace {

struct RawCase {
    std::string name;
    std::string outFile;    // -o, empty for none
    std::string subFolder;  // -d under the test's folder
    std::string urlPath;    // the URL's path as given
    std::string route;      // the path on the wire (libcurl escapes bytes above 0x7F)
    std::string expected;   // the file under the folder
};

void PrintTo(const RawCase& c, std::ostream* os) {
    *os << c.name;
}

class RawBytes : public ::testing::TestWithParam<RawCase> {};

}  // namespace

TEST_P(RawBytes, ReachTheFileSystemAndTheServerUnchanged) {
    const RawCase& c = GetParam();
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute(c.route, TestRoute::Pattern(2500));
    const std::string folder = install.dir() + "/" + c.subFolder;

    ServerProcess server(install);
    ASSERT_TRUE(server.WaitServing());
    std::vector<std::string> args = {"-d", folder};
    if (!c.outFile.empty()) args.insert(args.end(), {"-o", c.outFile});
    args.push_back(http.Url(c.urlPath));
    const ProcessResult client = HandOver(install, args, install.Env());
    EXPECT_EQ(client.exitCode, 1) << client.err;
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(folder + "/" + c.expected, 2500); }, 30s));
    EXPECT_FALSE(http.Requests(c.route).empty());
    const ProcessResult r = Close(server);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    NotUtf8, RawBytes,
    ::testing::Values(
        RawCase{"OutputName", "na\xFFme \xC3(.bin", "plain", "/a.bin", "/a.bin", "na\xFFme \xC3(.bin"},
        RawCase{"OutputFolder", "", "dossier \xE9\xFE", "/b.bin", "/b.bin", "b.bin"},
        RawCase{"NameAndFolder", "\xF0\x28.bin", "\x80lone", "/c.bin", "/c.bin", "\xF0\x28.bin"},
        RawCase{"UrlPath", "", "url", "/ra\xE9w.bin", "/ra%e9w.bin", "ra_w.bin"}),
    [](const ::testing::TestParamInfo<RawCase>& info) { return info.param.name; });

namespace {

struct BlockedFileCase {
    std::string name;
    std::string blocked;   // made a folder beside the executable
    std::string saved;     // still written
    std::string expected;  // text the saved file holds
};

void PrintTo(const BlockedFileCase& c, std::ostream* os) {
    *os << c.name;
}

class OneSettingsFileBlocked : public ::testing::TestWithParam<BlockedFileCase> {};

}  // namespace

TEST_P(OneSettingsFileBlocked, TheOtherIsStillSavedByTheServer) {
    const BlockedFileCase& c = GetParam();
    PrivateInstall install(HOPVANE_EXE);
    TestHttpServer http;
    http.SetRoute("/saved.bin", TestRoute::Pattern(1500));
    const std::string out = install.dir() + "/out";
    fs::create_directory(install.dir() + "/" + c.blocked);

    ServerProcess server(install, {"-d", out, http.Url("/saved.bin")});
    ASSERT_TRUE(server.WaitServing());
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/saved.bin", 1500); }, 30s));
    const std::string saved = install.dir() + "/" + c.saved;
    const std::string expected = c.expected == "URL" ? http.Url("/saved.bin") + "\n" : c.expected;
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(saved).find(expected) != std::string::npos; }, 10s))
        << ReadFile(saved);
    const ProcessResult r = Close(server);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(install.dir() + "/" + c.blocked));
}

INSTANTIATE_TEST_SUITE_P(
    Files, OneSettingsFileBlocked,
    ::testing::Values(BlockedFileCase{"SettingsBlocked", "hopvane.ini", "hopvane.mru", "URL"},
                      BlockedFileCase{"HistoryBlocked", "hopvane.mru", "hopvane.ini", "[config]\n"}),
    [](const ::testing::TestParamInfo<BlockedFileCase>& info) { return info.param.name; });
