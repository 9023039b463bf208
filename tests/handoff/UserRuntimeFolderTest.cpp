// A process started without $XDG_RUNTIME_DIR (cron, a service) looks for
// the slot in the user's own folder under /run/user, where the desktop's
// server keeps it, before it falls back to /dev/shm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>

#include "SlotFixtures.h"
#include "support/ProcessRunner.h"

namespace {

using namespace std::chrono_literals;

// Checks which of three folders a slot lands in, given the modes of the variable's folder and of
// the user's own. The parameterized test sets up both folders through RuntimeDirScope, opens a
// slot and compares its path with one built from the expected Place. The last test joins two
// processes: the server opens its slot with the variable set, the client runs without it, and the
// job arrives only if both settle on the same folder.
enum class Place { RuntimeVariable, UserFolder, DevShm };

struct UserFolderCase {
    const char* name;
    unsigned runtimeDirMode;  // $XDG_RUNTIME_DIR's folder; 0: the variable unset
    unsigned userDirMode;     // /run/user/<uid>; 0: absent
    Place expected;
};

void PrintTo(const UserFolderCase& c, std::ostream* os) {
    *os << c.name;
}

class SlotInUserRuntimeFolder : public ::testing::TestWithParam<UserFolderCase> {};

TEST_P(SlotInUserRuntimeFolder, IsUsedOnlyWhenPrivateAndNoPrivateVariableNamesAnother) {
    const UserFolderCase& c = GetParam();
    RuntimeDirScope runtime(c.runtimeDirMode, c.userDirMode);
    ScopedSlotName name;
    auto slot = OpenSlot(name.name());
    ASSERT_TRUE(slot);
    // Only the /dev/shm name ends in the user id, as in name-1000, because that folder is shared
    // by all users while the other two belong to one.
    const std::string expected = c.expected == Place::RuntimeVariable ? runtime.dir() + "/" + name.name()
                                 : c.expected == Place::UserFolder
                                     ? runtime.userDir() + "/" + name.name()
                                     : "/dev/shm/" + name.name() + "-" + std::to_string(geteuid());
    EXPECT_EQ(name.path(), expected);
    // Comparing paths alone would not show that the slot was really created there.
    EXPECT_EQ(access(expected.c_str(), F_OK), 0) << expected;
}

// Mode 0755 lets others into a folder, so that folder is passed over and the search goes on to the
// next place; 0700 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Folders, SlotInUserRuntimeFolder,
    ::testing::Values(UserFolderCase{"VariableUnsetUserFolderPrivate", 0, 0700, Place::UserFolder},
                      UserFolderCase{"VariableOpenToOthersUserFolderPrivate", 0755, 0700, Place::UserFolder},
                      UserFolderCase{"PrivateVariableWins", 0700, 0700, Place::RuntimeVariable},
                      UserFolderCase{"UserFolderOpenToOthers", 0, 0755, Place::DevShm},
                      UserFolderCase{"NeitherFolder", 0, 0, Place::DevShm}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SlotInUserRuntimeFolder, AClientWithoutTheVariableHandsItsJobToTheDesktopsServer) {
    RuntimeDirScope runtime(0, 0700);
    PrivateInstall install(HOPVANE_EXE);
    // The desktop's server runs with the variable naming the user's folder.
    setenv("XDG_RUNTIME_DIR", runtime.userDir().c_str(), 1);
    InProcessServer server(install.slotName());
    ASSERT_TRUE(server.ok());
    // The server has opened its slot by now, so the change no longer affects where that slot lies.
    unsetenv("XDG_RUNTIME_DIR");

    auto env = install.Env();
    env["XDG_RUNTIME_DIR"] = kUnsetEnv;
    ChildProcess client(install.exe(), {"http://127.0.0.1/from-cron.bin"}, env, install.dir());
    const auto jobs = server.TakeIn(1, 20s);
    const ProcessResult r = client.Wait(20s);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(ReadJobTexts(jobs[0]).url, "http://127.0.0.1/from-cron.bin");
}

}  // namespace
