// Where the slot lives: a file in the user's private runtime folder when
// there is one, where no other user can take or hold its name; the POSIX
// object in /dev/shm only without one.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>

#include "SlotFixtures.h"
#include "support/ProcessRunner.h"
#include "support/TestUser.h"

namespace {

using namespace std::chrono_literals;

struct LocationCase {
    const char* name;
    unsigned runtimeDirMode;  // 0: no runtime folder
    bool inRuntimeDir;        // where the object is expected
};

void PrintTo(const LocationCase& c, std::ostream* os) {
    *os << c.name;
}

class SlotLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(SlotLocation, CreatedObjectIsPrivateToTheUserAndWhereExpected) {
    const LocationCase& c = GetParam();
    // Declared before the name so that it is destroyed after it: the runtime folder is still in
    // force when the name removes its object.
    RuntimeDirScope runtime(c.runtimeDirMode);
    ScopedSlotName name;
    auto slot = OpenSlot(name.name());
    ASSERT_TRUE(slot);
    // Spelled out here rather than taken from ObjectPath, so the next check tests that function
    // too. Without a usable folder the name ends in the user id: uid 1000 gives
    // /dev/shm/<name>-1000.
    const std::string expected = c.inRuntimeDir ? runtime.dir() + "/" + name.name()
                                                : "/dev/shm/" + name.name() + "-" + std::to_string(geteuid());
    EXPECT_EQ(name.path(), expected);
    struct stat st {};
    // lstat does not follow links, so a link at this path would fail the regular file check below.
    ASSERT_EQ(lstat(expected.c_str(), &st), 0) << expected;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_size, static_cast<off_t>(sizeof(JobRecord)));
    // A second holder meets the same object.
    slot->StoreState(SLOT_FREE);
    auto other = OpenSlot(name.name());
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->created());
    EXPECT_EQ(other->LoadState(), SLOT_FREE);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SlotLocation,
    ::testing::Values(LocationCase{"PrivateRuntimeFolder", 0700, true},
                      LocationCase{"NoRuntimeFolder", 0, false},
                      // A runtime folder that others may enter is no place for it.
                      LocationCase{"RuntimeFolderOpenToOthers", 0755, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SlotLocation, LinkAtTheNameInTheRuntimeFolderIsRefusedNotFollowed) {
    RuntimeDirScope runtime(0700);
    ScopedSlotName name;
    const std::string target = runtime.dir() + "/target";
    // The folder is private and would be accepted, so the link itself is the only obstacle. Its
    // target does not exist, so an open that followed the link and created the object would leave
    // a file there for the last check to find.
    ASSERT_EQ(symlink(target.c_str(), name.path().c_str()), 0);
    JobSlot slot;
    EXPECT_FALSE(slot.Open(name.name()));
    EXPECT_NE(slot.refusal().find(name.path()), std::string::npos) << slot.refusal();
    struct stat st {};
    EXPECT_NE(stat(target.c_str(), &st), 0) << "the link was followed";
}

// A user made for the test, who takes the slot's name in /dev/shm before
// the victim starts, as a hostile local user could.
class SquattedSlot : public ::testing::Test {
protected:
    static constexpr const char* kSquatter = "hvsquatter";

    // The user id changes below need a real second account; where one cannot be had, the tests are
    // skipped with the reason.
    void SetUp() override {
        const TestUser squatter = EnsureTestUser(kSquatter);
        if (!squatter.ok) GTEST_SKIP() << squatter.why;
        squatterUid_ = squatter.uid;
        squatterGid_ = squatter.gid;
    }

    // The squatter creates the POSIX object of our slot's name, any mode.
    void Squat(const std::string& slotName) {
        // Worked out before the fork, while the process still has the victim's user id, since the
        // name in /dev/shm ends in that id.
        const std::string shmName = NamedSharedMemory::SystemName(slotName);
        // The ids are given up in a child, because a root process that calls setuid cannot get its
        // privileges back.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Groups go before the user id: after setuid the process may no longer change them.
            // Each step has its own exit code.
            if (setgroups(0, nullptr) != 0 || setgid(squatterGid_) != 0) _exit(3);
            if (setuid(squatterUid_) != 0) _exit(4);
            int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || ftruncate(fd, sizeof(JobRecord)) != 0) _exit(5);
            // _exit skips the exit handlers and stream buffers copied from the test process. The
            // object outlives the child, as a POSIX object stays until it is unlinked.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The raw wait status is printed, with the exit code in its high byte: exit code 4 shows
        // as 1024.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Set before the checks below so that TearDown removes the object even if one of them
        // fails.
        shmPath_ = "/dev/shm" + shmName;
        struct stat st {};
        ASSERT_EQ(stat(shmPath_.c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, squatterUid_);
    }

    void TearDown() override {
        // The path is still empty when the test was skipped or the squat failed.
        if (!shmPath_.empty()) unlink(shmPath_.c_str());
    }

    uid_t squatterUid_ = 0;
    gid_t squatterGid_ = 0;
    std::string shmPath_;
};

TEST_F(SquattedSlot, WithoutARuntimeFolderTheClientNamesTheObjectAndItsOwner) {
    PrivateInstall install(HOPVANE_EXE);
    RuntimeDirScope noRuntime(0);
    Squat(install.slotName());
    auto env = install.Env();
    env["XDG_RUNTIME_DIR"] = kUnsetEnv;
    ProcessResult r = RunProcess(install.exe(), {"http://127.0.0.1/x.bin"}, env, 10s);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(shmPath_), std::string::npos) << r.err;
    // The message has to give both the account name and the uid, so that the user can tell who
    // holds the name.
    EXPECT_NE(r.err.find(std::string("user ") + kSquatter + " (uid " + std::to_string(squatterUid_)),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("not handed over"), std::string::npos) << r.err;
}

TEST_F(SquattedSlot, WithARuntimeFolderTheSquatDoesNotMatter) {
    PrivateInstall install(HOPVANE_EXE);
    Squat(install.slotName());
    RuntimeDirScope runtime(0700);
    InProcessServer server(install.slotName());
    // ok() requires that this server created its slot, so it cannot have opened the squatter's
    // object.
    ASSERT_TRUE(server.ok());
    ChildProcess client(install.exe(), {"-r", "ref", "http://127.0.0.1/mine.bin"}, install.Env(), install.dir());
    // Jobs are taken in while the client still runs, and only then is its exit awaited.
    auto jobs = server.TakeIn(1, 10s);
    ProcessResult r = client.Wait(10s);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Stops the test before jobs[0] is read from an empty list, which TakeIn returns when its time
    // runs out.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(ReadJobTexts(jobs[0]).url, "http://127.0.0.1/mine.bin");
    EXPECT_EQ(ReadJobTexts(jobs[0]).referer, "ref");
}

}  // namespace
