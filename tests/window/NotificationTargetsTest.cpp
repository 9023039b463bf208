// What a notification's action may reach: the bounded routes from the
// service's notification ids to downloads, and the checks before a path is
// handed to the desktop's opener.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/ProcessRunner.h"
#include "window/NotificationActions.h"
#include "window/NotificationRoutes.h"

namespace fs = std::filesystem;

// Fills the table five past its bound, with id 1000 + n leading to download 10 + n. Ids 1000 to
// 1004 must be gone, 1005 is the oldest one left and still gives 15, and the last id added gives
// its own number. Checking both ends catches a bound that is off by one as well as one that drops
// the newest.
TEST(NotificationRoutes, KeepTheNewestAndForgetTheOldestPastTheBound) {
    TNotificationRoutes routes;
    const std::uint32_t kFirst = 1000;
    for (std::uint32_t n = 0; n < TNotificationRoutes::kMaxRoutes + 5; ++n) routes.Add(kFirst + n, 10 + n);
    EXPECT_EQ(routes.Size(), TNotificationRoutes::kMaxRoutes);
    for (std::uint32_t n = 0; n < 5; ++n) EXPECT_FALSE(routes.Find(kFirst + n)) << n;
    EXPECT_EQ(routes.Find(kFirst + 5), std::optional<std::uint64_t>(15));
    const std::uint32_t newest = kFirst + TNotificationRoutes::kMaxRoutes + 4;
    EXPECT_EQ(routes.Find(newest), std::optional<std::uint64_t>(10 + TNotificationRoutes::kMaxRoutes + 4));
}

TEST(NotificationRoutes, AReusedIdNamesTheNewDownloadAndAClosedOneIsForgotten) {
    TNotificationRoutes routes;
    routes.Add(7, 1);
    routes.Add(8, 2);
    routes.Add(7, 3);  // the service reused 7 after closing it
    EXPECT_EQ(routes.Size(), 2u);
    EXPECT_EQ(routes.Find(7), std::optional<std::uint64_t>(3));
    routes.Forget(8);
    routes.Forget(99);  // never known: nothing happens
    EXPECT_FALSE(routes.Find(8));
    EXPECT_EQ(routes.Size(), 1u);
    // A reused id counts as the newest: it outlives those added before it.
    for (std::uint32_t n = 0; n < TNotificationRoutes::kMaxRoutes - 1; ++n) routes.Add(100 + n, n);
    // The table is exactly full here, 7 and kMaxRoutes - 1 others, so nothing has had to go yet.
    EXPECT_EQ(routes.Find(7), std::optional<std::uint64_t>(3));
    // One id past the bound pushes out the oldest, which by now is 7. This needs 500 to be new to
    // the table: the loop above ends at id 98 + kMaxRoutes, so it holds while the bound is at most
    // 401.
    routes.Add(500, 0);
    EXPECT_FALSE(routes.Find(7));
}

struct OpenCase {
    const char* name;
    const char* entry;      // what stands at the path, made by Lay
    const char* fileWhy;    // WhyNotOpenFile
    const char* folderWhy;  // WhyNotOpenFolder
};

class OpenCheck : public ::testing::TestWithParam<OpenCase> {
protected:
    void SetUp() override { dir = MakeTempDir("hopvane-open"); }
    void TearDown() override { RemoveTree(dir); }
    // Makes the link targets for each case, so that a link has something real to resolve to.
    // "missing" matches no branch on purpose: the path comes back with nothing standing there.
    std::string Lay(const std::string& entry) {
        const std::string path = dir + "/entry";
        std::ofstream(dir + "/target") << "x";
        fs::create_directory(dir + "/folder");
        if (entry == "file") std::ofstream(path) << "data";
        if (entry == "folder") fs::create_directory(path);
        if (entry == "link-to-file") fs::create_symlink(dir + "/target", path);
        if (entry == "link-to-folder") fs::create_symlink(dir + "/folder", path);
        if (entry == "dangling-link") fs::create_symlink(dir + "/nowhere", path);
        if (entry == "fifo") mkfifo(path.c_str(), 0600);
        if (entry == "empty") return std::string();
        return path;
    }
    std::string dir;
};

// Asks both checks about the same entry, because they treat links differently. The file check
// judges the entry itself, so a link to a good file is refused; the folder check follows the link,
// so a link to a folder passes. A dangling link shows both at once: a link to the one, gone to the
// other.
TEST_P(OpenCheck, OnlyARegularFileItselfOrAFolderIsHandedOver) {
    const std::string path = Lay(GetParam().entry);
    EXPECT_EQ(WhyNotOpenFile(path), GetParam().fileWhy);
    EXPECT_EQ(WhyNotOpenFolder(path), GetParam().folderWhy);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OpenCheck,
    ::testing::Values(OpenCase{"RegularFile", "file", "", "it is not a folder now"},
                      OpenCase{"Folder", "folder", "it is not a regular file now", ""},
                      OpenCase{"LinkToFile", "link-to-file", "it is a link now", "it is not a folder now"},
                      OpenCase{"LinkToFolder", "link-to-folder", "it is a link now", ""},
                      OpenCase{"DanglingLink", "dangling-link", "it is a link now", "it is gone"},
                      OpenCase{"Fifo", "fifo", "it is not a regular file now", "it is not a folder now"},
                      OpenCase{"Missing", "missing", "it is gone", "it is gone"},
                      OpenCase{"EmptyPath", "empty", "it is gone", "it is gone"}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });
