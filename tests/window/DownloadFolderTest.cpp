// Which folder a download goes to when nothing names one: the user's
// download folder as the XDG rules give it.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "base/DownloadFolder.h"
#include "support/ProcessRunner.h"
#include "support/ScopedEnv.h"

namespace {

struct FolderCase {
    std::string name;
    // Positional: the value of XDG_DOWNLOAD_DIR, the text of the user-dirs file, then the home
    // folder. An empty string stands for one that is missing.
    DownloadFolderFacts facts;
    // Empty when no folder can be named.
    std::string folder;
};

// Lets a failing case print its name instead of its bytes.
void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadFolderChoice : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DownloadFolderChoice, NamesTheFolder) {
    EXPECT_EQ(ChooseDownloadFolder(GetParam().facts), GetParam().folder);
}

const std::string kHome = "/home/u";

// The order the rows fix is an absolute environment value, then an absolute or $HOME line of the
// file, then Downloads in the home. Escapes in the file are undone: "$HOME/Get \"it\"" becomes
// /home/u/Get "it". In "$HOMEdl" no slash follows the variable, so the line is passed over.
INSTANTIATE_TEST_SUITE_P(
    Facts, DownloadFolderChoice,
    ::testing::Values(
        FolderCase{"NothingSetGivesDownloadsInTheHome", {"", "", kHome}, "/home/u/Downloads"},
        FolderCase{"EnvironmentWins", {"/data/dl", "XDG_DOWNLOAD_DIR=\"$HOME/Other\"\n", kHome}, "/data/dl"},
        FolderCase{"RelativeEnvironmentIsIgnored", {"dl", "", kHome}, "/home/u/Downloads"},
        FolderCase{"FileLineUnderTheHome",
                   {"",
                    "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                    "XDG_DOWNLOAD_DIR=\"$HOME/Get \\\"it\\\"\"\n",
                    kHome},
                   "/home/u/Get \"it\""},
        FolderCase{
            "FileLineAbsolute", {"", "XDG_DOWNLOAD_DIR=\"/srv/in coming\"\n", kHome}, "/srv/in coming"},
        FolderCase{
            "CommentedFileLineIsIgnored", {"", "#XDG_DOWNLOAD_DIR=\"/srv/x\"\n", kHome}, "/home/u/Downloads"},
        FolderCase{
            "RelativeFileLineIsIgnored", {"", "XDG_DOWNLOAD_DIR=\"dl\"\n", kHome}, "/home/u/Downloads"},
        FolderCase{"HomeVariableGluedToANameIsIgnored",
                   {"", "XDG_DOWNLOAD_DIR=\"$HOMEdl\"\n", kHome},
                   "/home/u/Downloads"},
        FolderCase{"NoHomeAndNothingSetNamesNoFolder", {"", "", ""}, ""},
        FolderCase{"NoHomeButAnAbsoluteLine", {"", "XDG_DOWNLOAD_DIR=\"/srv/x\"\n", ""}, "/srv/x"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

}  // namespace

// Covers the step the table leaves out, gathering the facts from the real environment and file.
TEST(UserDownloadFolder, ReadsTheUserDirsFileOfTheConfigFolder) {
    const std::string dir = MakeTempDir("hopvane-xdg");
    std::ofstream(dir + "/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    {
        // XDG_DOWNLOAD_DIR is given no value, since an absolute one would win over the file.
        // /home/t need not exist; the folder is only named.
        const ScopedEnv env(
            {{"HOME", "/home/t"}, {"XDG_CONFIG_HOME", dir}, {"XDG_DOWNLOAD_DIR", std::nullopt}});
        EXPECT_EQ(UserDownloadFolder(), "/home/t/Fetched");
    }
    {
        // The file lies directly in `dir`, not in its .config folder, so with `dir` as the home it
        // must not be found.
        const ScopedEnv env(
            {{"HOME", dir}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DOWNLOAD_DIR", std::nullopt}});
        EXPECT_EQ(UserDownloadFolder(), dir + "/Downloads");  // no file in $HOME/.config
    }
    RemoveTree(dir);
}
