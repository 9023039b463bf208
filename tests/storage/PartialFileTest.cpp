// The partial file on a real file system: created new under its hidden
// name, found again by the same job, published without replacing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage/PartialFile.h"
#include "support/ProcessRunner.h"

namespace fs = std::filesystem;

namespace {

const std::string kUrl = "http://127.0.0.1:1/file.bin";

class PartialFile : public ::testing::Test {
protected:
    void SetUp() override { dir = MakeTempDir("hopvane-partial"); }
    void TearDown() override { RemoveTree(dir); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void Put(TPartialFile& p, const std::string& bytes) {
        ASSERT_EQ(::pwrite(p.fd(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    std::string dir;
};

TEST_F(PartialFile, NamesAreHiddenAndBelongToOneUrlAndFolder) {
    const auto a = TPartialFile::NamesFor(kUrl, dir);
    EXPECT_EQ(a.data.rfind(".hopvane-", 0), 0u);
    EXPECT_EQ(a.record.rfind(".hopvane-", 0), 0u);
    EXPECT_NE(a.data, a.record);
    EXPECT_EQ(TPartialFile::NamesFor(kUrl, dir).data, a.data);
    EXPECT_NE(TPartialFile::NamesFor(kUrl + "?2", dir).data, a.data);
    EXPECT_NE(TPartialFile::NamesFor(kUrl, dir + "/sub").data, a.data);
}

TEST_F(PartialFile, PublishAppearsUnderTheNameOnlyThenAndLeavesNothingHidden) {
    TPartialFile p;
    ASSERT_EQ(p.Open(dir, kUrl), 0);
    Put(p, "0123456789");
    ASSERT_EQ(p.WriteRecord({kUrl, "", 10, 10}), 0);
    EXPECT_FALSE(fs::exists(Path("y.bin")));
    ASSERT_EQ(p.Complete(6), 0);
    std::string used;
    ASSERT_EQ(p.Publish("y.bin", &used), 0);
    EXPECT_EQ(used, "y.bin");
    EXPECT_EQ(ReadFile(Path("y.bin")), "012345");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(PartialFile, SameJobFindsItsPartialFileAndRecordAgain) {
    {
        TPartialFile p;
        ASSERT_EQ(p.Open(dir, kUrl), 0);
        EXPECT_FALSE(p.Record().has_value());
        Put(p, "first part");
        ASSERT_EQ(p.WriteRecord({kUrl, "\"v1\"", 100, 10}), 0);
    }  // a close, as at a window close or a kill: both stay
    TPartialFile again;
    ASSERT_EQ(again.Open(dir, kUrl), 0);
    ASSERT_TRUE(again.Record().has_value());
    EXPECT_EQ(again.Record()->bytes, 10u);
    EXPECT_EQ(again.Record()->validator, "\"v1\"");
    EXPECT_EQ(ReadFile(again.DataPath()), "first part");
    ASSERT_EQ(again.Restart(), 0);
    EXPECT_EQ(fs::file_size(again.DataPath()), 0u);
}

TEST_F(PartialFile, PartialFileWithoutItsRecordStartsAfresh) {
    {
        TPartialFile p;
        ASSERT_EQ(p.Open(dir, kUrl), 0);
        Put(p, "stale");
    }
    TPartialFile again;
    ASSERT_EQ(again.Open(dir, kUrl), 0);
    EXPECT_FALSE(again.Record().has_value());
    EXPECT_EQ(fs::file_size(again.DataPath()), 0u);
}

TEST_F(PartialFile, NothingPlantedUnderTheHiddenNameIsFollowedOrBlocksTheOpen) {
    const auto names = TPartialFile::NamesFor(kUrl, dir);
    const std::string victim = Path("victim.txt");
    std::ofstream(victim) << "keep me";
    for (int kind = 0; kind < 2; ++kind) {
        if (kind == 0) fs::create_symlink(victim, Path(names.data));
        if (kind == 1) {
            ASSERT_EQ(::mkfifo(Path(names.data).c_str(), 0600), 0);
        }
        TPartialFile p;
        ASSERT_EQ(p.Open(dir, kUrl), 0);  // a FIFO would hang a blocking open
        Put(p, "body");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.DataPath())));
        EXPECT_EQ(ReadFile(victim), "keep me");
        p.Remove();
    }
}

TEST_F(PartialFile, ReservingMoreThanTheDiskHoldsIsRefused) {
    TPartialFile p;
    ASSERT_EQ(p.Open(dir, kUrl), 0);
    const int error = p.Reserve(1ull << 60);  // an exbibyte
    EXPECT_TRUE(error == ENOSPC || error == EFBIG) << error;
    EXPECT_EQ(p.Reserve(1 << 20), 0);
    // The blocks are the file's, its size still says how far the body came.
    struct stat st{};
    ASSERT_EQ(::fstat(p.fd(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20);
}

TEST_F(PartialFile, ReservedFileIsCutToTheBodysLengthAtTheEnd) {
    TPartialFile p;
    ASSERT_EQ(p.Open(dir, kUrl), 0);
    ASSERT_EQ(p.Reserve(4096), 0);
    Put(p, "0123456789");
    EXPECT_EQ(fs::file_size(p.DataPath()), 10u);
    ASSERT_EQ(p.Complete(10), 0);
    std::string used;
    ASSERT_EQ(p.Publish("r.bin", &used), 0);
    EXPECT_EQ(ReadFile(Path("r.bin")), "0123456789");
    // A body whose last bytes never came as data (a sparse end) still
    // gets its whole length.
    TPartialFile q;
    ASSERT_EQ(q.Open(dir, kUrl + "?2"), 0);
    ASSERT_EQ(q.Reserve(4096), 0);
    ASSERT_EQ(q.Complete(4096), 0);
    ASSERT_EQ(q.Publish("s.bin", &used), 0);
    EXPECT_EQ(fs::file_size(Path("s.bin")), 4096u);
}

TEST_F(PartialFile, ARecordStandsOnceItKeepsBytesAndRemoveDeletesBoth) {
    const auto entries = [&] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); };
    TPartialFile p;
    ASSERT_EQ(p.Open(dir, kUrl), 0);
    // Nothing to resume yet: the partial file stands alone.
    ASSERT_EQ(p.WriteRecord({kUrl, "v", 10, 0}), 0);
    EXPECT_EQ(entries(), 1);
    ASSERT_EQ(p.WriteRecord({kUrl, "v", 10, 4}), 0);
    EXPECT_EQ(entries(), 2);
    // Once one stands, a record of no bytes replaces it: the old one would
    // resume bytes that are no longer known.
    ASSERT_EQ(p.WriteRecord({kUrl, "w", 10, 0}), 0);
    EXPECT_EQ(entries(), 2);
    TPartialFile again;
    ASSERT_EQ(again.Open(dir, kUrl), 0);
    ASSERT_TRUE(again.Record().has_value());
    EXPECT_EQ(again.Record()->bytes, 0u);
    EXPECT_EQ(again.Record()->validator, "w");
    again.Remove();
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(PartialFile, OpenInAMissingFolderFails) {
    TPartialFile p;
    EXPECT_EQ(p.Open(dir + "/missing", kUrl), ENOENT);
    EXPECT_FALSE(p.isOpen());
}

}  // namespace
