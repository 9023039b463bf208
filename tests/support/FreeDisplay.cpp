#include "support/FreeDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ProcessRunner.h"

namespace {

// Numbers well above those that desktops and CI (Xvfb :99) use.
constexpr int kFirst = 200;
constexpr int kCount = 700;

std::string SocketPath(int n) {
    return "/tmp/.X11-unix/X" + std::to_string(n);
}

// A lock file whose pid no longer runs was left by a run that died.
bool StaleLock(const std::string& path) {
    const std::string text = ReadFile(path);
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int OpenLockFile(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0 && errno == EEXIST && StaleLock(path) && unlink(path.c_str()) == 0)
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    return fd;
}

}  // namespace

FreeDisplay::FreeDisplay() {
    // Start at a place of our own, so that parallel runs seldom try the
    // same numbers; the lock file decides when they do.
    const int start = static_cast<int>(getpid() % kCount);
    for (int i = 0; i < kCount && number_ < 0; ++i) {
        const int n = kFirst + (start + i) % kCount;
        if (TryReserve(n)) number_ = n;
    }
}

bool FreeDisplay::TryReserve(int n) {
    struct stat st {};
    if (lstat(SocketPath(n).c_str(), &st) == 0) return false;
    const std::string lockPath = "/tmp/.X" + std::to_string(n) + "-lock";
    TUniqueFd lock(OpenLockFile(lockPath));
    if (!lock) return false;
    // The format X servers write and read: the pid in ten columns.
    char pid[16];
    const int len = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(lock.get(), pid, static_cast<std::size_t>(len)) == len;

    TUniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string abstractName = SocketPath(n);  // after a leading NUL
    std::memcpy(addr.sun_path + 1, abstractName.data(), abstractName.size());
    const auto addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());
    if (!written || !sock || bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), addrLen) != 0) {
        unlink(lockPath.c_str());
        return false;
    }
    lockPath_ = lockPath;
    socket_ = std::move(sock);
    return true;
}

FreeDisplay::~FreeDisplay() {
    socket_.reset();
    if (!lockPath_.empty()) unlink(lockPath_.c_str());
}
