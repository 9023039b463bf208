// Replacing a small file durably: the new bytes or the old file whole,
// never a torn or empty file, never a stray temporary file, mode 0600.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/DurableFile.h"
#include "support/ProcessRunner.h"

namespace fs = std::filesystem;

namespace {

void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in `dir`, to see that no temporary file stays behind.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// While alive, files of this process cannot grow past `bytes`: a write
// beyond fails (EFBIG) as it would on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

class DurableFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = MakeTempDir("hopvane-durable");
        path = dir + "/hopvane.ini";
        oldMask_ = umask(022);
    }
    void TearDown() override {
        umask(oldMask_);
        RemoveTree(dir);
    }
    std::string dir;
    std::string path;

private:
    mode_t oldMask_ = 0;
};

TEST_F(DurableFile, NewFileHoldsTheBytesAndIsPrivate) {
    const std::string bytes("a\0b\nc", 5);
    ASSERT_TRUE(ReplaceFileDurably(path, bytes));
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"hopvane.ini"});
}

TEST_F(DurableFile, ReplacesAnOldFileWholeAndMakesItPrivate) {
    Put(path, std::string(10000, 'o'));
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(ReplaceFileDurably(path, "new"));
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(Mode(path), 0600u);
    ASSERT_TRUE(ReplaceFileDurably(path, ""));
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"hopvane.ini"});
}

TEST_F(DurableFile, LinkedFileIsReplacedAndTheLinkKept) {
    fs::create_directory(dir + "/real");
    Put(dir + "/real/target.ini", "old");
    fs::create_symlink("real/target.ini", path);
    ASSERT_TRUE(ReplaceFileDurably(path, "new"));
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(ReadFile(dir + "/real/target.ini"), "new");
}

struct FailureCase {
    std::string name;
    std::function<void(const std::string& path)> prepare;
    rlim_t sizeLimit;  // 0: none
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DurableFileFailure : public DurableFile, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DurableFileFailure, LeavesTheOldFileWholeAndNoTemporaryFile) {
    const FailureCase& c = GetParam();
    c.prepare(path);
    const bool existed = fs::exists(fs::symlink_status(path));
    const std::string before = fs::is_regular_file(path) ? ReadFile(path) : std::string();
    const std::vector<std::string> namesBefore = Names(dir);
    bool ok = true;
    {
        FileSizeLimit limit(c.sizeLimit ? c.sizeLimit : RLIM_INFINITY);
        ok = ReplaceFileDurably(path, std::string(100000, 'n'));
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), existed);
    if (fs::is_regular_file(path)) {
        EXPECT_EQ(ReadFile(path), before);
    }
    EXPECT_EQ(Names(dir), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DurableFileFailure,
    ::testing::Values(
        FailureCase{"WriteCutShortLikeAFullDisk", [](const std::string& p) { Put(p, "old settings"); }, 4096},
        FailureCase{"FolderAtThePath", [](const std::string& p) { fs::create_directory(p); }, 0},
        FailureCase{"ReadOnlyFile",
                    [](const std::string& p) {
                        Put(p, "kept");
                        chmod(p.c_str(), 0444);
                    },
                    0},
        FailureCase{"FifoAtThePath", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, 0}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

ino_t Inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(DurableFile, SameBytesAgainLeaveTheFileAsItIs) {
    ASSERT_TRUE(ReplaceFileDurably(path, "queue v1"));
    const ino_t first = Inode(path);
    // Nothing rewritten: a rewrite would rename a new inode over the file.
    ASSERT_TRUE(ReplaceFileDurably(path, "queue v1"));
    EXPECT_EQ(Inode(path), first);
    EXPECT_EQ(ReadFile(path), "queue v1");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"hopvane.ini"});
    // Other bytes are written as ever.
    ASSERT_TRUE(ReplaceFileDurably(path, "queue v2"));
    EXPECT_NE(Inode(path), first);
    EXPECT_EQ(ReadFile(path), "queue v2");
}

// Whatever happened to the file since this process last wrote the same
// bytes, a replace with them leaves exactly them in the file.
struct TamperCase {
    std::string name;
    std::function<void(const std::string& path)> tamper;
};

void PrintTo(const TamperCase& c, std::ostream* os) {
    *os << c.name;
}

class DurableFileTampered : public DurableFile, public ::testing::WithParamInterface<TamperCase> {};

TEST_P(DurableFileTampered, SameBytesAgainAreWrittenBack) {
    const std::string bytes = "lastFolder=/home/a\n";
    ASSERT_TRUE(ReplaceFileDurably(path, bytes));
    GetParam().tamper(path);
    ASSERT_TRUE(ReplaceFileDurably(path, bytes));
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"hopvane.ini"});
}

std::vector<TamperCase> Tampers() {
    return {
        // Same length, written at once: a coarse ctime may not have moved.
        TamperCase{"OverwrittenInPlaceWithSameLength",
                   [](const std::string& p) {
                       std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
                       f << "LASTFOLDER";
                   }},
        TamperCase{"CutShort", [](const std::string& p) { fs::resize_file(p, 3); }},
        TamperCase{"Removed", [](const std::string& p) { fs::remove(p); }},
        TamperCase{"ReplacedByAnotherFile",
                   [](const std::string& p) {
                       Put(p + ".other", "other");
                       fs::rename(p + ".other", p);
                   }},
        TamperCase{"MadePublic", [](const std::string& p) { chmod(p.c_str(), 0644); }}};
}

INSTANTIATE_TEST_SUITE_P(Changes, DurableFileTampered, ::testing::ValuesIn(Tampers()),
                         [](const ::testing::TestParamInfo<TamperCase>& info) { return info.param.name; });

// A file that only grows at its end (the queue journal as jobs come in).
TEST_F(DurableFile, BytesThatExtendTheLastReplaceAreAppendedToTheSameFile) {
    ASSERT_TRUE(ReplaceFileDurably(path, "hopvane queue 1\n"));
    const ino_t first = Inode(path);
    ASSERT_TRUE(ReplaceOrExtendFileDurably(path, "hopvane queue 1\njob a\n"));
    ASSERT_TRUE(ReplaceOrExtendFileDurably(path, "hopvane queue 1\njob a\njob b\n"));
    EXPECT_EQ(Inode(path), first);
    EXPECT_EQ(ReadFile(path), "hopvane queue 1\njob a\njob b\n");
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"hopvane.ini"});
    // Anything but a longer file with the same front is a replace.
    ASSERT_TRUE(ReplaceOrExtendFileDurably(path, "hopvane queue 1\njob b\n"));
    EXPECT_NE(Inode(path), first);
    EXPECT_EQ(ReadFile(path), "hopvane queue 1\njob b\n");
}

TEST_F(DurableFile, AFileThisProcessNeverWroteIsReplacedNotExtended) {
    Put(path, "hopvane queue 1\n");
    chmod(path.c_str(), 0600);
    const ino_t first = Inode(path);
    ASSERT_TRUE(ReplaceOrExtendFileDurably(path, "hopvane queue 1\njob a\n"));
    EXPECT_NE(Inode(path), first);
    EXPECT_EQ(ReadFile(path), "hopvane queue 1\njob a\n");
}

class DurableFileExtendTampered : public DurableFile, public ::testing::WithParamInterface<TamperCase> {};

// Whatever happened to the file since the last write, the result is
// exactly the new bytes, never the tampered ones with a tail appended.
TEST_P(DurableFileExtendTampered, LongerBytesAreWrittenWhole) {
    const std::string bytes = "hopvane queue 1\njob a\n";
    ASSERT_TRUE(ReplaceFileDurably(path, bytes));
    GetParam().tamper(path);
    ASSERT_TRUE(ReplaceOrExtendFileDurably(path, bytes + "job b\n"));
    EXPECT_EQ(ReadFile(path), bytes + "job b\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"hopvane.ini"});
}

INSTANTIATE_TEST_SUITE_P(Changes, DurableFileExtendTampered, ::testing::ValuesIn(Tampers()),
                         [](const ::testing::TestParamInfo<TamperCase>& info) { return info.param.name; });

TEST_F(DurableFile, AnAppendCutShortLeavesTheOldBytesAndNoTemporaryFile) {
    const std::string bytes = "hopvane queue 1\n" + std::string(1000, 'a');
    ASSERT_TRUE(ReplaceFileDurably(path, bytes));
    bool ok = true;
    {
        // Room for part of the tail only, as on a disk that fills up.
        FileSizeLimit limit(bytes.size() + 100);
        ok = ReplaceOrExtendFileDurably(path, bytes + std::string(5000, 'b'));
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"hopvane.ini"});
    // And the next write starts from what is there.
    ASSERT_TRUE(ReplaceOrExtendFileDurably(path, bytes + "c"));
    EXPECT_EQ(ReadFile(path), bytes + "c");
}

TEST_F(DurableFile, SameBytesAgainOnAFileMarkedReadOnlySinceAreRefused) {
    ASSERT_TRUE(ReplaceFileDurably(path, "kept"));
    chmod(path.c_str(), 0444);
    EXPECT_FALSE(ReplaceFileDurably(path, "kept"));
    EXPECT_EQ(ReadFile(path), "kept");
}

TEST_F(DurableFile, ABatchReplacesEveryFileAndSyncsTheirFoldersAtItsFinish) {
    fs::create_directory(dir + "/other");
    const std::vector<std::string> paths = {path, dir + "/hopvane.mru", dir + "/other/hopvane.queue"};
    Put(paths[1], "old history");
    std::vector<ino_t> inodes;
    {
        FolderSyncBatch batch;
        FolderSyncBatch nested;  // defers nothing of its own; the outer one finishes
        for (const std::string& p : paths) ASSERT_TRUE(ReplaceFileDurably(p, "new " + p));
        EXPECT_TRUE(nested.Finish().empty());
        for (const std::string& p : paths) EXPECT_EQ(ReadFile(p), "new " + p);
        EXPECT_EQ(batch.Finish(), std::vector<std::string>{});
        for (const std::string& p : paths) inodes.push_back(Inode(p));
    }
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"hopvane.ini", "hopvane.mru", "other"}));
    EXPECT_EQ(Names(dir + "/other"), std::vector<std::string>{"hopvane.queue"});
    // Known as on disk once the batch is through: the same bytes again
    // write nothing, other bytes are written (and synced) as ever.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ASSERT_TRUE(ReplaceFileDurably(paths[i], "new " + paths[i]));
        EXPECT_EQ(Inode(paths[i]), inodes[i]) << paths[i];
        ASSERT_TRUE(ReplaceFileDurably(paths[i], "newer"));
        EXPECT_EQ(ReadFile(paths[i]), "newer");
        EXPECT_NE(Inode(paths[i]), inodes[i]) << paths[i];
    }
}

TEST_F(DurableFile, ABatchLeftWithoutFinishSyncsAtItsEnd) {
    ino_t inode = 0;
    {
        FolderSyncBatch batch;
        ASSERT_TRUE(ReplaceFileDurably(path, "settings"));
        inode = Inode(path);
    }
    ASSERT_TRUE(ReplaceFileDurably(path, "settings"));
    EXPECT_EQ(Inode(path), inode);
    EXPECT_EQ(ReadFile(path), "settings");
}
