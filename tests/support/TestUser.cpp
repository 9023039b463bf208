#include "support/TestUser.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

#include "ProcessRunner.h"
#include "base/UniqueFd.h"

namespace {

using namespace std::chrono_literals;

// A root-only lock file; root-owned, so no other user can hold it.
constexpr const char* kLockPath = "/run/lock/hopvane-test-users.lock";
constexpr const char* kFallbackLockPath = "/tmp/hopvane-test-users.lock";

// useradd writes /etc/passwd by a rename, but a name service cache may
// answer late: wait a while for the new name to resolve both ways.
constexpr auto kResolveBound = 30s;

TUniqueFd OpenLock() {
    for (const char* path : {kLockPath, kFallbackLockPath}) {
        int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return TUniqueFd(fd);
    }
    return TUniqueFd();
}

bool Resolves(const std::string& name, TestUser* user) {
    const passwd* byName = getpwnam(name.c_str());
    if (!byName) return false;
    user->uid = byName->pw_uid;
    user->gid = byName->pw_gid;
    const passwd* byUid = getpwuid(user->uid);
    return byUid && name == byUid->pw_name;
}

}  // namespace

TestUser EnsureTestUser(const std::string& name) {
    TestUser user;
    if (geteuid() != 0) {
        user.why = "making another user needs root";
        return user;
    }
    TUniqueFd lock = OpenLock();
    if (!lock || flock(lock.get(), LOCK_EX) != 0) {
        user.why = "no lock file for making test users";
        return user;
    }
    if (Resolves(name, &user)) {
        user.ok = true;
        return user;
    }
    const ProcessResult made =
        RunProcess("/usr/sbin/useradd", {"-r", "-M", "-s", "/usr/sbin/nologin", name}, {}, 60s);
    user.ok = WaitUntil([&] { return Resolves(name, &user); }, kResolveBound);
    if (!user.ok) user.why = "useradd " + name + " failed (exit " + std::to_string(made.exitCode) + "): " + made.err;
    return user;
}
