// The installed program: `cmake --install` into a private prefix, the
// Debian package, and where the installed copy keeps its settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "ServerProcess.h"
#include "base/SharedMemory.h"
#include "http/TestHttpServer.h"
#include "support/TestUser.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kDesktopEntry = "/share/applications/hopvane.desktop";
const std::string kIcon = "/share/icons/hicolor/scalable/apps/hopvane.svg";

// A private install's folder with the program installed under prefix/.
class InstalledProgram : public ::testing::Test {
protected:
    void SetUp() override {
        prefix_ = install_.dir() + "/prefix";
        const ProcessResult r =
            RunProcess(HOPVANE_CMAKE, {"--install", HOPVANE_BUILD_DIR, "--prefix", prefix_}, {}, 120s);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    std::string Exe() const { return prefix_ + "/bin/hopvane"; }
    std::map<std::string, std::string> Env() const {
        auto env = install_.Env();
        env["XDG_CONFIG_HOME"] = install_.dir() + "/xdg";
        return env;
    }

    PrivateInstall install_{HOPVANE_EXE};
    std::string prefix_;
};

// Makes a folder immutable for its scope: no process, root included, may
// create files in it (the state of a system folder for a user).
class ImmutableFolder {
public:
    explicit ImmutableFolder(std::string folder) : folder_(std::move(folder)) {
        ok_ = RunProcess("/usr/bin/chattr", {"+i", folder_}, {}).exitCode == 0;
    }
    ~ImmutableFolder() {
        if (ok_) RunProcess("/usr/bin/chattr", {"-i", folder_}, {});
    }
    bool ok() const { return ok_; }

private:
    std::string folder_;
    bool ok_ = false;
};

TEST_F(InstalledProgram, LaysOutTheProgramItsDesktopEntryAndItsIcon) {
    EXPECT_TRUE(fs::is_regular_file(Exe()));
    EXPECT_NE(fs::status(Exe()).permissions() & fs::perms::owner_exec, fs::perms::none);
    const ProcessResult valid = RunProcess("/usr/bin/desktop-file-validate", {prefix_ + kDesktopEntry}, {});
    EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
    EXPECT_TRUE(valid.out.empty()) << valid.out;  // no warnings either
    const std::string entry = ReadFile(prefix_ + kDesktopEntry);
    EXPECT_NE(entry.find("\nExec=hopvane "), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=hopvane\n"), std::string::npos);
    const std::string icon = ReadFile(prefix_ + kIcon);
    EXPECT_NE(icon.find("<svg"), std::string::npos);
    EXPECT_NE(icon.find("</svg>"), std::string::npos);
    const ProcessResult version = RunProcess(Exe(), {"--version"}, {});
    EXPECT_EQ(version.out, std::string("hopvane ") + HOPVANE_VERSION + "\n");
}

TEST_F(InstalledProgram, ItsClientHandsAJobToItsServer) {
    TestHttpServer http;
    http.SetRoute("/installed.bin", TestRoute::Pattern(54321));
    const std::string out = install_.dir() + "/out";
    ServerProcess server(install_, Exe(), Env());
    ASSERT_TRUE(server.WaitServing());

    const ProcessResult client = RunProcess(Exe(), {"-d", out, http.Url("/installed.bin")}, Env());
    EXPECT_EQ(client.exitCode, 1) << client.err;
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/installed.bin", 54321); }, 30s));

    server.process().Signal(SIGTERM);
    EXPECT_EQ(server.process().Wait(10s).exitCode, 0);
    // A writable bin/ keeps the files beside the program, as a portable copy.
    EXPECT_NE(ReadFile(prefix_ + "/bin/hopvane.mru").find(http.Url("/installed.bin")), std::string::npos);
    EXPECT_FALSE(fs::exists(install_.dir() + "/xdg/hopvane"));
}

TEST_F(InstalledProgram, ReadOnlyProgramFolderKeepsTheSettingsInTheConfigFolder) {
    TestHttpServer http;
    http.SetRoute("/configured.bin", TestRoute::Pattern(2222));
    const std::string out = install_.dir() + "/remembered";
    ImmutableFolder bin(prefix_ + "/bin");
    if (!bin.ok()) GTEST_SKIP() << "chattr +i is not available on this file system";

    {
        // The config folder does not exist yet: the first start creates it.
        // (Its watcher holds the slot, so it must be gone before the next.)
        ServerProcess first(install_, Exe(), Env());
        ASSERT_TRUE(first.WaitServing());
        first.process().Signal(SIGTERM);
        EXPECT_EQ(first.process().Wait(10s).exitCode, 0);
    }
    // A fresh slot, so that the watcher of the next server cannot be its creator.
    NamedSharedMemory::Remove(install_.slotName());
    const std::string config = install_.dir() + "/xdg/hopvane";
    ASSERT_TRUE(fs::is_directory(config));
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(ReadFile(config + "/hopvane.ini").find("[config]"), std::string::npos);
    EXPECT_TRUE(fs::exists(config + "/hopvane.mru"));

    // The settings there are the ones the next start reads: its Outfolder.
    std::ofstream(config + "/hopvane.ini") << "[config]\nlastfolder=" << out << "\n";
    ServerProcess second(install_, Exe(), Env());
    ASSERT_TRUE(second.WaitServing());
    EXPECT_EQ(RunProcess(Exe(), {http.Url("/configured.bin")}, Env()).exitCode, 1);
    EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/configured.bin", 2222); }, 30s));
    second.process().Signal(SIGTERM);
    EXPECT_EQ(second.process().Wait(10s).exitCode, 0);
    EXPECT_NE(ReadFile(config + "/hopvane.mru").find(http.Url("/configured.bin")), std::string::npos);

    std::set<std::string> inBin;
    for (const auto& e : fs::directory_iterator(prefix_ + "/bin")) inBin.insert(e.path().filename().string());
    EXPECT_EQ(inBin, (std::set<std::string>{"hopvane", "hopvane-browser-host"}));  // the programs alone
}

// Root can write to any folder, so writability alone would keep the
// settings of root's run beside a copy that another user installed.
TEST_F(InstalledProgram, ProgramFolderOfAnotherUserKeepsRootsSettingsInTheConfigFolder) {
    const TestUser owner = EnsureTestUser("hvinstaller");
    if (!owner.ok) GTEST_SKIP() << owner.why;
    const std::string bin = prefix_ + "/bin";
    ASSERT_EQ(::chown(bin.c_str(), owner.uid, owner.gid), 0);
    ServerProcess server(install_, Exe(), Env());
    ASSERT_TRUE(server.WaitServing());
    server.process().Signal(SIGTERM);
    EXPECT_EQ(server.process().Wait(10s).exitCode, 0);
    const std::string config = install_.dir() + "/xdg/hopvane";
    EXPECT_NE(ReadFile(config + "/hopvane.ini").find("[config]"), std::string::npos);
    EXPECT_TRUE(fs::exists(config + "/hopvane.mru"));
    EXPECT_FALSE(fs::exists(bin + "/hopvane.ini"));
    EXPECT_FALSE(fs::exists(bin + "/hopvane.mru"));
}

TEST(DebianPackage, DeclaresItsLibrariesAndHoldsTheInstalledFiles) {
    const std::string dir = MakeTempDir("hopvane-deb");
    const ProcessResult pack =
        RunProcess(HOPVANE_CPACK, {"--config", std::string(HOPVANE_BUILD_DIR) + "/CPackConfig.cmake", "-G", "DEB", "-B", dir},
                   {}, 240s);
    ASSERT_EQ(pack.exitCode, 0) << pack.out << pack.err;
    std::string deb;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << pack.out;

    const ProcessResult depends = RunProcess("/usr/bin/dpkg-deb", {"-f", deb, "Depends"}, {});
    ASSERT_EQ(depends.exitCode, 0) << depends.err;
    for (const char* library : {"libqt6widgets6", "libqt6core6", "libcurl", "libpcre2-8-0", "libc6", "qt6-qpa-plugins"})
        EXPECT_NE(depends.out.find(library), std::string::npos) << library << " missing in: " << depends.out;
    EXPECT_EQ(RunProcess("/usr/bin/dpkg-deb", {"-f", deb, "Package"}, {}).out, "hopvane\n");

    const ProcessResult contents = RunProcess("/usr/bin/dpkg-deb", {"-c", deb}, {});
    for (const std::string& path : {std::string("/usr/bin/hopvane"), "/usr" + kDesktopEntry, "/usr" + kIcon})
        EXPECT_NE(contents.out.find("." + path + "\n"), std::string::npos) << path << " missing in:\n" << contents.out;
    RemoveTree(dir);
}

}  // namespace
