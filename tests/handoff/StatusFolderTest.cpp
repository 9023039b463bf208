// The status folder that waiting clients and their server share: private
// to the user, reached only through its own descriptor, never through a
// link, and its locks tell who is still there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "handoff/StatusFolder.h"
#include "support/ProcessRunner.h"
#include "support/ScopedEnv.h"

namespace {

class StatusFolderTest : public ::testing::Test {
protected:
    StatusFolderTest() : runtime_(MakeTempDir("hopvane-runtime")), env_({{"XDG_RUNTIME_DIR", runtime_}}) {
        chmod(runtime_.c_str(), 0700);
    }
    ~StatusFolderTest() override { RemoveTree(runtime_); }

    std::string FolderPath() const { return runtime_ + "/" + kSlot + ".status"; }
    static constexpr const char* kSlot = "SHM_HOPVANE_STATUS_TEST";

    // Declared before env_, whose initializer reads it; swapping the two would hand ScopedEnv an
    // unconstructed string.
    const std::string runtime_;
    ScopedEnv env_;
};

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission bits with setuid, setgid and sticky. A missing path gives 0, which
// matches none of the modes expected here.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(StatusFolderTest, IsMadePrivateBesideTheSlotAndItsFilesReadBack) {
    StatusFolder folder;
    ASSERT_TRUE(folder.Open(kSlot)) << folder.why();
    EXPECT_EQ(folder.path(), FolderPath());
    EXPECT_EQ(ModeOf(FolderPath()), 0700u);
    ASSERT_TRUE(folder.Write("a.state", "phase running\n"));
    EXPECT_EQ(ModeOf(FolderPath() + "/a.state"), 0600u);
    EXPECT_EQ(folder.Read("a.state"), "phase running\n");
    ASSERT_TRUE(folder.Write("a.state", "phase finished\n"));
    EXPECT_EQ(folder.Read("a.state"), "phase finished\n");
    // A second file with another suffix: Names(".state") must leave it out, and it is the second
    // of the two files counted below.
    ASSERT_TRUE(folder.Write("b.wait", "x"));
    const auto names = folder.Names(".state");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "a.state");
    // No temporary file is left beside them.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(FolderPath())) ++files;
    EXPECT_EQ(files, 2u);
    folder.Remove("a.state");
    EXPECT_FALSE(folder.Read("a.state").has_value());
}

TEST_F(StatusFolderTest, RefusesALinkInItsPlace) {
    const std::string elsewhere = runtime_ + "/elsewhere";
    // The link's target is itself a private directory of mode 0700, so the refusal must come from
    // the link and not from the mode.
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), FolderPath().c_str()), 0);
    StatusFolder folder;
    EXPECT_FALSE(folder.Open(kSlot));
    EXPECT_FALSE(folder.IsOpen());
    EXPECT_NE(folder.why().find(FolderPath()), std::string::npos) << folder.why();
}

TEST_F(StatusFolderTest, RefusesAFolderOthersMayEnter) {
    ASSERT_EQ(mkdir(FolderPath().c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, so only chmod gives exactly 0755 whatever the umask is.
    ASSERT_EQ(chmod(FolderPath().c_str(), 0755), 0);
    StatusFolder folder;
    EXPECT_FALSE(folder.Open(kSlot));
    EXPECT_NE(folder.why().find("private"), std::string::npos) << folder.why();
}

TEST_F(StatusFolderTest, RefusesAFileInItsPlace) {
    // The temporary stream closes at the end of the statement, so the file is complete before Open
    // looks at it.
    std::ofstream(FolderPath()) << "x";
    StatusFolder folder;
    EXPECT_FALSE(folder.Open(kSlot));
}

TEST_F(StatusFolderTest, NeverReadsOrWritesThroughALink) {
    StatusFolder folder;
    ASSERT_TRUE(folder.Open(kSlot)) << folder.why();
    const std::string outside = runtime_ + "/outside";
    std::ofstream(outside) << "precious";
    ASSERT_EQ(symlink(outside.c_str(), (FolderPath() + "/x.state").c_str()), 0);
    EXPECT_FALSE(folder.Read("x.state").has_value());
    // A write replaces the link itself; the file it pointed at stays.
    ASSERT_TRUE(folder.Write("x.state", "phase failed\n"));
    EXPECT_EQ(ReadFile(outside), "precious");
    EXPECT_EQ(folder.Read("x.state"), "phase failed\n");
    // A lock is never taken on a link's target either.
    ASSERT_EQ(symlink(outside.c_str(), (FolderPath() + "/y.lock").c_str()), 0);
    EXPECT_FALSE(folder.HoldLock("y.lock"));
}

TEST_F(StatusFolderTest, ALockIsSeenByOthersUntilItsHolderLetsGo) {
    // Two folder objects in one process play two processes. That works only while a lock belongs
    // to the open file and not to the process; with per-process locks, other would never meet the
    // holder's.
    StatusFolder holder, other;
    ASSERT_TRUE(holder.Open(kSlot)) << holder.why();
    ASSERT_TRUE(other.Open(kSlot)) << other.why();
    EXPECT_FALSE(other.IsLocked("c.lock"));  // no such file yet
    {
        // The lock lives as long as this descriptor, so the end of the block is what releases it.
        const TUniqueFd lock = holder.HoldLock("c.lock");
        ASSERT_TRUE(lock);
        EXPECT_TRUE(other.IsLocked("c.lock"));
        // A taken lock must be refused at once: the holder is in this same thread, so waiting for
        // it would hang the test.
        EXPECT_FALSE(other.HoldLock("c.lock"));
    }
    EXPECT_FALSE(other.IsLocked("c.lock"));
    EXPECT_TRUE(other.HoldLock("c.lock"));
}

TEST_F(StatusFolderTest, ALockDiesWithItsProcess) {
    StatusFolder folder;
    ASSERT_TRUE(folder.Open(kSlot)) << folder.why();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child opens the folder and takes the lock after the fork, so the parent has no copy of
    // that descriptor. An inherited one would keep the file open, and the lock with it, after the
    // child's death.
    const pid_t child = fork();
    if (child == 0) {
        StatusFolder own;
        TUniqueFd lock;
        if (own.Open(kSlot)) lock = own.HoldLock("d.lock");
        const char c = lock ? '1' : '0';
        // The byte goes out only after the attempt to lock, so once the parent's read returns, the
        // result is settled: '1' for held, '0' for failed.
        if (write(ready[1], &c, 1) != 1) _exit(1);
        // Keeps the lock held until the kill. Leaving through _exit skips the fixture's
        // destructor, which would otherwise remove the parent's folder.
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    EXPECT_TRUE(folder.IsLocked("d.lock"));
    kill(child, SIGKILL);
    // SIGKILL takes effect some time after kill() returns; once the child is reaped its
    // descriptors are closed, so the check below cannot come too early.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(folder.IsLocked("d.lock"));
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
