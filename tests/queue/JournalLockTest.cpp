// One keeper per journal: its lock is exclusive, passes on when released,
// and is never taken through something that is not a plain file of ours.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "queue/JournalLock.h"
#include "support/ProcessRunner.h"

namespace fs = std::filesystem;

namespace {

class JournalKeeper : public ::testing::Test {
protected:
    void SetUp() override {
        dir = MakeTempDir("hopvane-journal-lock");
        journal = dir + "/hopvane.queue";
    }
    void TearDown() override { RemoveTree(dir); }

    std::string dir;
    std::string journal;
};

TEST_F(JournalKeeper, ASecondKeeperIsRefusedUntilTheFirstReleases) {
    JournalLock first, second;
    ASSERT_EQ(first.Take(journal), JournalLock::Outcome::Taken);
    EXPECT_TRUE(first.held());
    // Its own open file description: as another process would meet it.
    EXPECT_EQ(second.Take(journal), JournalLock::Outcome::HeldByOther);
    EXPECT_FALSE(second.held());
    first.Release();
    EXPECT_EQ(second.Take(journal), JournalLock::Outcome::Taken);
    struct stat st {};
    ASSERT_EQ(stat(JournalLock::PathFor(journal).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(JournalKeeper, TheLockOutlivesEveryReplaceOfTheJournal) {
    JournalLock first, second;
    ASSERT_EQ(first.Take(journal), JournalLock::Outcome::Taken);
    std::ofstream(journal + ".new") << "hopvane queue 1\n";
    fs::rename(journal + ".new", journal);
    EXPECT_EQ(second.Take(journal), JournalLock::Outcome::HeldByOther);
}

TEST_F(JournalKeeper, ALinkOrAFifoAtTheLockPathIsNeverUsed) {
    const std::string target = dir + "/elsewhere";
    ASSERT_EQ(symlink(target.c_str(), JournalLock::PathFor(journal).c_str()), 0);
    JournalLock lock;
    EXPECT_EQ(lock.Take(journal), JournalLock::Outcome::NoLockFile);
    EXPECT_FALSE(fs::exists(target)) << "the link was followed";

    const std::string other = dir + "/other.queue";
    ASSERT_EQ(mkfifo(JournalLock::PathFor(other).c_str(), 0600), 0);
    EXPECT_EQ(lock.Take(other), JournalLock::Outcome::NoLockFile);  // and it returned: no wait on the FIFO
    EXPECT_FALSE(lock.held());
}

}  // namespace
