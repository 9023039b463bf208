// The folder a path names, or the nearest one of its ancestors that exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include "storage/Folder.h"
#include "support/ProcessRunner.h"

namespace {

// Checks how a path is resolved to a folder that exists. For the table cases the fixture builds a
// small tree in a temporary folder, puts that folder's path before both columns and compares the
// results as exact text. The edge cases at the end need no tree: they use the empty path, the
// working folder and the root.
struct NearestCase {
    const char* name;
    const char* path;      // below the test's folder
    const char* expected;  // below the test's folder
};

void PrintTo(const NearestCase& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace

class NearestFolder : public ::testing::TestWithParam<NearestCase> {
protected:
    // The tree holds the folders a and a/b and one regular file, a/file. The temporary stream
    // closes at the end of its statement, so the file is there before the test body runs.
    void SetUp() override {
        root = MakeTempDir("hopvane-nearest");
        std::filesystem::create_directories(root + "/a/b");
        std::ofstream(root + "/a/file") << "x";
    }
    void TearDown() override { RemoveTree(root); }
    std::string root;
};

TEST_P(NearestFolder, IsThePathOrItsNearestExistingAncestor) {
    EXPECT_EQ(NearestExistingFolder(root + GetParam().path), root + GetParam().expected);
}

// Existing is not enough, it has to be a folder: "/a/file/sub" climbs past the file to "/a". Dots
// are resolved first: "/a/b/../x" becomes "/a/x", which is missing, and so gives "/a" and not
// "/a/b/..".
INSTANTIATE_TEST_SUITE_P(Paths, NearestFolder,
                         ::testing::Values(NearestCase{"ExistingFolder", "/a/b", "/a/b"},
                                           NearestCase{"TrailingSlash", "/a/b/", "/a/b"},
                                           NearestCase{"MissingLeaf", "/a/b/c", "/a/b"},
                                           NearestCase{"MissingBranch", "/a/x/y/z", "/a"},
                                           NearestCase{"AFile", "/a/file", "/a"},
                                           NearestCase{"BelowAFile", "/a/file/sub", "/a"},
                                           NearestCase{"DotDot", "/a/b/../x", "/a"},
                                           NearestCase{"DotSegments", "/a/./b/.", "/a/b"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NearestFolderEdges, EmptyPathIsNoFolder) {
    // An empty path stays empty and is not taken for the working folder, as a relative path is.
    EXPECT_EQ(NearestExistingFolder(""), "");
}

TEST(NearestFolderEdges, RelativePathIsTakenFromTheWorkingFolder) {
    // Holds as long as the working folder has no entry called "surely".
    EXPECT_EQ(NearestExistingFolder("surely/not/here"),
              std::filesystem::current_path().lexically_normal().string());
}

TEST(NearestFolderEdges, RootIsItself) {
    EXPECT_EQ(NearestExistingFolder("/"), "/");
}
