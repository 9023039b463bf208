// The host manifests that the install puts in place: by cmake --install
// into a private prefix, staged for a system prefix (as a package builder
// does), and in the Debian package. Each parses as JSON, names the host and
// the extensions, and names the host by the path it is installed at.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "HostProcess.h"
#include "support/ProcessRunner.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

const char* const kFirefoxFolder = "/usr/lib/mozilla/native-messaging-hosts";
const char* const kChromiumFolders[] = {"/etc/chromium/native-messaging-hosts",
                                        "/etc/opt/chrome/native-messaging-hosts"};

// Checks the manifest at `file` and returns it.
Json ExpectManifest(const std::string& file, const std::string& hostPath, bool firefox) {
    const Json m = Json::parse(ReadFile(file), nullptr, false);
    EXPECT_TRUE(m.is_object()) << file << ":\n" << ReadFile(file);
    if (!m.is_object()) return m;
    EXPECT_EQ(m.value("name", ""), "hopvane") << file;
    EXPECT_EQ(m.value("type", ""), "stdio") << file;
    EXPECT_FALSE(m.value("description", "").empty()) << file;
    EXPECT_EQ(m.value("path", ""), hostPath) << file;
    if (firefox) {
        EXPECT_EQ(m["allowed_extensions"], Json::array({"browser@hopvane"})) << file;
        EXPECT_FALSE(m.contains("allowed_origins")) << file;
    } else {
        EXPECT_EQ(m["allowed_origins"], Json::array({"chrome-extension://apbojmahobgmlojapkmmlmjkgdcdgnbk/"}))
            << file;
        EXPECT_FALSE(m.contains("allowed_extensions")) << file;
    }
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << file;  // browsers run as any user
    return m;
}

// Every manifest below `root`, naming `hostPath`.
void ExpectManifestsUnder(const std::string& root, const std::string& hostPath) {
    ExpectManifest(root + kFirefoxFolder + "/hopvane.json", hostPath, true);
    for (const char* folder : kChromiumFolders)
        ExpectManifest(root + folder + "/hopvane.json", hostPath, false);
}

// The host a manifest names answers a ping: the path is a working host.
void ExpectHostAnswers(const std::string& exe) {
    HostProcess host(exe, {"chrome-extension://apbojmahobgmlojapkmmlmjkgdcdgnbk/"}, {});
    ASSERT_TRUE(host.Send(Frame(R"({"ping": true})")));
    const auto answer = host.ReadAnswer(30s);
    ASSERT_TRUE(answer.has_value()) << exe;
    EXPECT_EQ(Json::parse(*answer)["ok"], true);
}

class InstalledManifests : public ::testing::Test {
protected:
    ~InstalledManifests() override { RemoveTree(dir_); }
    std::string dir_ = MakeTempDir("hopvane-manifests");
};

TEST_F(InstalledManifests, APrivatePrefixKeepsThemBeneathItselfNamingItsHost) {
    const std::string prefix = dir_ + "/prefix";
    const ProcessResult r =
        RunProcess(HOPVANE_CMAKE, {"--install", HOPVANE_BUILD_DIR, "--prefix", prefix}, {}, 120s);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string host = prefix + "/bin/hopvane-browser-host";
    ExpectManifestsUnder(prefix, host);
    // Said so, with what to run instead.
    EXPECT_NE(r.out.find(prefix + "/bin/hopvane --install-browser-integration"), std::string::npos) << r.out;
    ExpectHostAnswers(host);
}

TEST_F(InstalledManifests, ASystemPrefixPutsThemInTheBrowsersSystemFolders) {
    // Staged as a package build stages them: DESTDIR before every path.
    const std::string stage = dir_ + "/stage";
    const ProcessResult r =
        RunProcess(HOPVANE_CMAKE, {"--install", HOPVANE_BUILD_DIR, "--prefix", "/usr/local"},
                   {{"DESTDIR", stage}}, 120s);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ExpectManifestsUnder(stage, "/usr/local/bin/hopvane-browser-host");
    EXPECT_TRUE(fs::is_regular_file(stage + "/usr/local/bin/hopvane-browser-host"));
    ExpectHostAnswers(stage + "/usr/local/bin/hopvane-browser-host");
}

TEST_F(InstalledManifests, TheDebianPackageCarriesThemWithTheManPageMetainfoAndCopyright) {
    const ProcessResult pack = RunProcess(
        HOPVANE_CPACK,
        {"--config", std::string(HOPVANE_BUILD_DIR) + "/CPackConfig.cmake", "-G", "DEB", "-B", dir_}, {},
        240s);
    ASSERT_EQ(pack.exitCode, 0) << pack.out << pack.err;
    std::string deb;
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << pack.out;
    const std::string root = dir_ + "/unpacked";
    ASSERT_EQ(RunProcess("/usr/bin/dpkg-deb", {"-x", deb, root}, {}).exitCode, 0);

    ExpectManifestsUnder(root, "/usr/bin/hopvane-browser-host");
    EXPECT_TRUE(fs::is_regular_file(root + "/usr/bin/hopvane-browser-host"));
    // The files under /etc are conffiles, so an administrator's edits are kept.
    const ProcessResult conffiles = RunProcess("/usr/bin/dpkg-deb", {"-I", deb, "conffiles"}, {});
    for (const char* folder : kChromiumFolders)
        EXPECT_NE(conffiles.out.find(std::string(folder) + "/hopvane.json\n"), std::string::npos)
            << conffiles.out;

    const std::string metainfo = root + "/usr/share/metainfo/org.hopvane.Hopvane.metainfo.xml";
    const ProcessResult valid =
        RunProcess("/usr/bin/appstreamcli", {"validate", "--no-net", metainfo}, {}, 60s);
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    EXPECT_NE(ReadFile(metainfo).find("<launchable type=\"desktop-id\">hopvane.desktop</launchable>"),
              std::string::npos);

    const std::string manPage = root + "/usr/share/man/man1/hopvane.1.gz";
    const ProcessResult page = RunProcess("/usr/bin/zcat", {manPage}, {});
    ASSERT_EQ(page.exitCode, 0) << page.err;
    EXPECT_EQ(page.out.rfind(".TH HOPVANE 1", 0), 0u);
    // The command line, the browser options and the exit codes, in roff.
    for (const char* text : {".SH SYNOPSIS", ".SH EXIT STATUS", "\\-\\-install\\-browser\\-integration",
                             "\\-\\-native\\-messaging\\-host", "hopvane\\-browser\\-host"})
        EXPECT_NE(page.out.find(text), std::string::npos) << text;

    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(root + "/usr/share/man/man1/hopvane-browser-host.1.gz", ec), "hopvane.1.gz");

    const std::string copyright = ReadFile(root + "/usr/share/doc/hopvane/copyright");
    EXPECT_EQ(
        copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
        0u);
}

}  // namespace
