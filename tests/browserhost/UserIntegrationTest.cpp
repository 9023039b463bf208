// "hopvane --install-browser-integration" and its undoing, for a copy that
// is not installed system-wide: per-user manifests naming the host beside
// the program, written where each browser of the user looks, and removed
// again, exactly those.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "support/ProcessRunner.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

struct Place {
    std::string folder;  // relative to the home folder; "@" stands for the configuration folder
    bool firefox;
};

// The places set up always, then those of variants whose browser folder the
// fixture creates.
const std::vector<Place> kAlways = {
    {".mozilla/native-messaging-hosts", true},
    {"@/chromium/NativeMessagingHosts", false},
    {"@/google-chrome/NativeMessagingHosts", false},
    {"@/BraveSoftware/Brave-Browser/NativeMessagingHosts", false},
    {"@/vivaldi/NativeMessagingHosts", false},
};
const std::vector<Place> kPresentVariants = {
    {".librewolf/native-messaging-hosts", true},
    {"@/microsoft-edge/NativeMessagingHosts", false},
};

class UserIntegration : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        host_ = install_.dir() + "/hopvane-browser-host";
        fs::copy_file(HOPVANE_HOST_EXE, host_);
        fs::permissions(host_, fs::perms::owner_all);
        home_ = install_.dir() + "/home";
        // With $XDG_CONFIG_HOME set, the Chromium family keeps its profiles there.
        config_ = GetParam() ? install_.dir() + "/xdg-config" : home_ + "/.config";
        fs::create_directories(home_ + "/.librewolf");
        fs::create_directories(config_ + "/microsoft-edge");
    }
    std::string File(const Place& p) const {
        const std::string folder = p.folder[0] == '@' ? config_ + p.folder.substr(1) : home_ + "/" + p.folder;
        return folder + "/hopvane.json";
    }
    ProcessResult Run(const std::string& option) const {
        // xcb without a display: the option is answered before any Qt application exists.
        return RunProcess(install_.exe(), {option},
                          {{"HOME", home_},
                           {"XDG_CONFIG_HOME", GetParam() ? config_ : kUnsetEnv},
                           {"HOPVANE_SLOT_NAME", install_.slotName()},
                           {"QT_QPA_PLATFORM", "xcb"}});
    }
    // Every hopvane.json below the home and configuration folders.
    std::set<std::string> ManifestsOnDisk() const {
        std::set<std::string> found;
        for (const std::string& root : {home_, config_}) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(root, ec);
                 it != fs::recursive_directory_iterator(); ++it)
                if (it->path().filename() == "hopvane.json") found.insert(it->path().string());
        }
        return found;
    }

    PrivateInstall install_{HOPVANE_EXE};
    std::string host_, home_, config_;
};

void ExpectOurManifest(const std::string& file, const std::string& host, bool firefox) {
    const Json m = Json::parse(ReadFile(file), nullptr, false);
    ASSERT_TRUE(m.is_object()) << file;
    EXPECT_EQ(m.value("name", ""), "hopvane");
    EXPECT_EQ(m.value("type", ""), "stdio");
    EXPECT_EQ(m.value("path", ""), host);
    if (firefox)
        EXPECT_EQ(m["allowed_extensions"], Json::array({"browser@hopvane"})) << file;
    else
        EXPECT_EQ(m["allowed_origins"], Json::array({"chrome-extension://apbojmahobgmlojapkmmlmjkgdcdgnbk/"}))
            << file;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << file;
}

TEST_P(UserIntegration, InstallWritesWhereEachBrowserLooksAndUninstallRemovesExactlyThose) {
    const ProcessResult installed = Run("--install-browser-integration");
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    std::set<std::string> expected;
    for (const auto* places : {&kAlways, &kPresentVariants}) {
        for (const Place& p : *places) {
            ExpectOurManifest(File(p), host_, p.firefox);
            EXPECT_NE(installed.out.find("wrote " + File(p) + "\n"), std::string::npos) << installed.out;
            expected.insert(File(p));
        }
    }
    EXPECT_EQ(ManifestsOnDisk(), expected);  // no browser that is not there
    EXPECT_FALSE(fs::exists(config_ + "/opera"));
    EXPECT_FALSE(fs::exists(install_.dir() + "/hopvane.ini"));  // no server started

    // Beside ours: another copy's manifest, a file that is no manifest of
    // ours under our name, and another host's manifest.
    const std::string otherCopy = File(kAlways[4]);
    std::ofstream(otherCopy, std::ios::trunc)
        << Json({{"name", "hopvane"}, {"path", "/opt/other/hopvane-browser-host"}, {"type", "stdio"}}).dump();
    const std::string foreign = File(kPresentVariants[1]);
    std::ofstream(foreign, std::ios::trunc) << "{\"name\": \"someone-else\"}";
    const std::string neighbour = fs::path(File(kAlways[1])).parent_path().string() + "/other.json";
    std::ofstream(neighbour) << "{\"name\": \"other\"}";

    const ProcessResult removed = Run("--uninstall-browser-integration");
    EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
    EXPECT_EQ(ManifestsOnDisk(), (std::set<std::string>{otherCopy, foreign}));
    for (const std::string& file : expected) {
        if (file == otherCopy || file == foreign) continue;
        EXPECT_NE(removed.out.find("removed " + file + "\n"), std::string::npos) << removed.out;
        EXPECT_TRUE(fs::is_directory(fs::path(file).parent_path()));  // folders stay
    }
    EXPECT_NE(ReadFile(otherCopy).find("/opt/other/hopvane-browser-host"), std::string::npos);
    EXPECT_EQ(ReadFile(foreign), "{\"name\": \"someone-else\"}");
    EXPECT_EQ(ReadFile(neighbour), "{\"name\": \"other\"}");
}

TEST_P(UserIntegration, AFileThatIsNoManifestOfOursIsLeftAloneAndTheInstallSaysSo) {
    const std::string chromium = File(kAlways[1]);
    fs::create_directories(fs::path(chromium).parent_path());
    std::ofstream(chromium) << "not json at all";
    const ProcessResult installed = Run("--install-browser-integration");
    EXPECT_EQ(installed.exitCode, 2);
    EXPECT_NE(installed.err.find(chromium), std::string::npos) << installed.err;
    EXPECT_EQ(ReadFile(chromium), "not json at all");
    ExpectOurManifest(File(kAlways[0]), host_, true);  // the others are written all the same
}

TEST_P(UserIntegration, WithoutTheHostBesideTheProgramNothingIsWritten) {
    fs::remove(host_);
    const ProcessResult installed = Run("--install-browser-integration");
    EXPECT_EQ(installed.exitCode, 2);
    EXPECT_NE(installed.err.find(host_), std::string::npos) << installed.err;
    EXPECT_TRUE(ManifestsOnDisk().empty());
    EXPECT_FALSE(fs::exists(home_ + "/.mozilla"));
}

INSTANTIATE_TEST_SUITE_P(ConfigFolder, UserIntegration, ::testing::Bool(), [](const auto& info) {
    return info.param ? "XdgConfigHomeSet" : "DefaultConfigFolder";
});

}  // namespace
