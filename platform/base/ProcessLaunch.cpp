/*
 * Spawns a detached child and turns the error number of a failed start into a LaunchResult. ENOENT
 * takes a detour through ClassifyMissing, since the number alone does not say what is missing.
 * Even in its own session the process remains a child of the launcher, so ChildHasEnded must be
 * called to reap it.
 */
#include "base/ProcessLaunch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

LaunchResult FromErrno(int err) {
    switch (err) {
    case 0: return LaunchResult::Started;
    case ENOMEM:
    case EAGAIN: return LaunchResult::OutOfMemory;
    case ENOEXEC:
    case EACCES:
    case EISDIR:
    case ELIBBAD: return LaunchResult::BadFormat;
    case ENOENT: return LaunchResult::FileNotFound;
    case ENOTDIR:
    case ELOOP: return LaunchResult::PathNotFound;
    default: return LaunchResult::OtherError;
    }
}

// A missing file and a missing folder both give ENOENT; tell them apart by
// whether the folder exists.
LaunchResult ClassifyMissing(const std::string& executable) {
    auto slash = executable.rfind('/');
    // A bare name, or a file directly under the root such as "/tool", has no separate folder to
    // test. For "/opt/app/tool" the folder tested is "/opt/app".
    if (slash == std::string::npos || slash == 0) return LaunchResult::FileNotFound;
    std::string dir = executable.substr(0, slash);
    return access(dir.c_str(), F_OK) == 0 ? LaunchResult::FileNotFound : LaunchResult::PathNotFound;
}

}  // namespace

LaunchResult LaunchDetached(const std::string& executable, const std::string& argument, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return LaunchResult::OutOfMemory;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return LaunchResult::OutOfMemory;
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nor any other descriptor the launcher inherited without close-on-exec:
    // a pipe the caller waits on must not stay open in the server.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Blocked and ignored signals survive an exec, so without the two signal flags the child would
    // inherit the launcher's choices.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    // argv takes pointers to writable characters, hence these copies of the const parameters.
    std::string exe = executable;
    std::string arg = argument;
    char* argv[] = {exe.data(), arg.data(), nullptr};
    pid_t child = -1;
    // posix_spawn returns the error number itself instead of setting errno, and does not search
    // PATH.
    int err = posix_spawn(&child, exe.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err == 0) {
        if (pid) *pid = child;
        return LaunchResult::Started;
    }
    if (err == ENOENT) return ClassifyMissing(exe);
    return FromErrno(err);
}

bool ChildHasEnded(pid_t pid) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the child still runs. ECHILD means there is no such child left to wait
    // for, so asking again after the reaping still gives true.
    return r == pid || (r < 0 && errno == ECHILD);
}
