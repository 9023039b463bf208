#include "base/SharedMemory.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/TruncationGuard.h"

namespace {

constexpr int kHolderByte = 0;
constexpr int kGuardByte = 1;
// Openers hold the guard for microseconds; one that is stopped while it
// holds it must not stall every later start for good.
constexpr int kGuardWaitMs = 5000;

// Never waits: F_OFD_SETLK fails at once with EAGAIN or EACCES on conflict.
bool SetLock(int fd, int byte, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool TakeGuard(int fd) {
    for (int waited = 0;; ++waited) {
        if (SetLock(fd, kGuardByte, F_WRLCK)) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        if (waited >= kGuardWaitMs) {
            errno = EAGAIN;
            return false;
        }
        usleep(1000);
    }
}

// True when `dir` is an absolute path to a folder that only this user can
// enter.
bool IsPrivateFolder(const char* dir) {
    if (!dir || dir[0] != '/') return false;
    struct stat st {};
    return stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Where the session manager keeps each user's runtime folder. A process
// started without the variable (cron, a service) still finds the slot of
// the desktop's server there. HOPVANE_TEST_USER_RUNTIME_BASE replaces the
// base folder (a testing aid: tests cannot make /run/user/<uid>).
std::string UserRuntimeDir() {
    const char* base = std::getenv("HOPVANE_TEST_USER_RUNTIME_BASE");
    return std::string(base && *base ? base : "/run/user") + "/" + std::to_string(geteuid());
}

// $XDG_RUNTIME_DIR when it is private to this user, else the user's
// folder under /run/user when that is; else empty.
std::string PrivateRuntimeDir() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (IsPrivateFolder(dir)) return dir;
    const std::string user = UserRuntimeDir();
    return IsPrivateFolder(user.c_str()) ? user : std::string();
}

std::string UserName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found) return found->pw_name;
    return "unknown";
}

std::string Refusal(const std::string& path, const struct stat& st) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string owner =
        "owned by user " + UserName(st.st_uid) + " (uid " + std::to_string(st.st_uid) + ", mode " + mode + ")";
    if (!S_ISREG(st.st_mode)) return path + " is no regular file, " + owner;
    if (st.st_uid != geteuid()) return path + " is taken by another user: " + owner;
    return path + " is open to other users: " + owner;
}

}  // namespace

NamedSharedMemory::~NamedSharedMemory() {
    Close();
}

void NamedSharedMemory::Close() {
    TruncationGuard::Unregister(guard_);
    guard_ = -1;
    if (view_) munmap(view_, size_);
    if (fd_ >= 0) close(fd_);  // drops every lock of this holder
    view_ = nullptr;
    fd_ = -1;
}

std::string NamedSharedMemory::SystemName(const std::string& name) {
    return "/" + name + "-" + std::to_string(geteuid());
}

std::string NamedSharedMemory::PrivateRuntimeFolder() {
    return PrivateRuntimeDir();
}

std::string NamedSharedMemory::ObjectPath(const std::string& name) {
    const std::string dir = PrivateRuntimeDir();
    // glibc keeps POSIX objects in /dev/shm.
    return dir.empty() ? "/dev/shm" + SystemName(name) : dir + "/" + name;
}

void NamedSharedMemory::Remove(const std::string& name) {
    if (PrivateRuntimeDir().empty()) shm_unlink(SystemName(name).c_str());
    else unlink(ObjectPath(name).c_str());
}

bool NamedSharedMemory::MayBeHeld(const std::string& name) {
    // glibc's shm_open opens the same path in /dev/shm; O_NOFOLLOW and
    // O_NONBLOCK as in Open, so a link or a FIFO is never followed or waited on.
    const int fd = open(ObjectPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno != ENOENT;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kHolderByte;
    fl.l_len = 1;
    // An opener that is creating the object holds this byte exclusively too.
    const bool held = fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
    close(fd);
    return held;
}

bool NamedSharedMemory::Open(const std::string& name, std::size_t size, int lockByteIfCreated) {
    Close();
    created_ = false;
    error_ = 0;
    refusal_.clear();
    size_ = size;
    const std::string path = ObjectPath(name);
    // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO at the path is refused
    // below instead of followed or waited on.
    int fd = PrivateRuntimeDir().empty()
                 ? shm_open(SystemName(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)
                 : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ELOOP) refusal_ = path + " is a symbolic link";
        error_ = errno;
        return false;
    }
    auto fail = [&](int err) {
        error_ = err;
        created_ = false;
        close(fd);  // drops any lock taken here
        return false;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(errno);
    // Another user's object, or one that others may read or write, could
    // leak or inject jobs: never use it.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0 || !S_ISREG(st.st_mode)) {
        refusal_ = Refusal(path, st);
        return fail(EACCES);
    }

    if (!TakeGuard(fd)) return fail(errno);
    bool ok = true;
    if (SetLock(fd, kHolderByte, F_WRLCK)) {
        // No other holder: whatever the object holds is left from processes
        // that have ended. Start it anew, zero-filled.
        created_ = true;
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) ok = false;
        if (ok && lockByteIfCreated >= 0 && !SetLock(fd, lockByteIfCreated, F_WRLCK)) ok = false;
        // Converting our exclusive holder lock to a shared one is atomic.
        if (ok && !SetLock(fd, kHolderByte, F_RDLCK)) ok = false;
    } else {
        ok = SetLock(fd, kHolderByte, F_RDLCK) && fstat(fd, &st) == 0;
        if (ok && static_cast<std::size_t>(st.st_size) != size) {
            SetLock(fd, kGuardByte, F_UNLCK);
            refusal_ = path + " has " + std::to_string(st.st_size) + " bytes, not " + std::to_string(size);
            return fail(EACCES);
        }
    }
    int err = errno;
    SetLock(fd, kGuardByte, F_UNLCK);
    if (!ok) return fail(err);

    void* v = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (v == MAP_FAILED) {
        error_ = errno;
        close(fd);
        return true;
    }
    fd_ = fd;
    view_ = v;
    guard_ = TruncationGuard::Register(view_, size_);
    return true;
}

bool NamedSharedMemory::Usable() {
    if (!view_) return false;
    struct stat st {};
    if (fstat(fd_, &st) != 0 || static_cast<std::size_t>(st.st_size) != size_) return false;
    if (!TruncationGuard::Damaged(guard_)) return true;
    // Pages that a truncation replaced with zero pages belong to the object
    // again: map the whole view over them.
    void* v = mmap(view_, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_, 0);
    if (v == MAP_FAILED) return false;
    TruncationGuard::ClearDamaged(guard_);
    return true;
}

bool NamedSharedMemory::RestoreSize() {
    if (!view_) return false;
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    if (static_cast<std::size_t>(st.st_size) != size_ && ftruncate(fd_, static_cast<off_t>(size_)) != 0) return false;
    return Usable();
}

bool NamedSharedMemory::TryLockByte(int byte) {
    return fd_ >= 0 && byte >= kFirstUserLockByte && SetLock(fd_, byte, F_WRLCK);
}

void NamedSharedMemory::UnlockByte(int byte) {
    if (fd_ >= 0 && byte >= kFirstUserLockByte) SetLock(fd_, byte, F_UNLCK);
}

bool NamedSharedMemory::IsByteLockedByOther(int byte) const {
    if (fd_ < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    if (fcntl(fd_, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

void NamedSharedMemory::MarkByteWithProcess(int byte) {
    if (fd_ < 0 || byte < kFirstUserLockByte) return;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    while (fcntl(fd_, F_SETLK, &fl) != 0 && errno == EINTR) {
    }
}

void NamedSharedMemory::UnmarkByteWithProcess(int byte) {
    if (fd_ < 0 || byte < kFirstUserLockByte) return;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    while (fcntl(fd_, F_SETLK, &fl) != 0 && errno == EINTR) {
    }
}

pid_t NamedSharedMemory::ProcessHoldingByte(int byte) const {
    if (fd_ < 0) return 0;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    // A classic query: a conflicting open-file-description lock reads -1.
    if (fcntl(fd_, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK || fl.l_pid <= 0) return 0;
    return fl.l_pid;
}
