#include "base/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

NamedSharedMemory::~NamedSharedMemory() {
    Close();
}

void NamedSharedMemory::Close() {
    if (view_) munmap(view_, size_);
    if (fd_ >= 0) close(fd_);  // drops every lock of this holder
    view_ = nullptr;
    fd_ = -1;
}

std::string NamedSharedMemory::SystemName(const std::string& name) {
    return "/" + name + "-" + std::to_string(geteuid());
}

bool NamedSharedMemory::Open(const std::string& name, std::size_t size, int lockByteIfCreated) {
    Close();
    created_ = false;
    error_ = 0;
    size_ = size;
    const std::string sysName = SystemName(name);
    int fd = shm_open(sysName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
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
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0 || !S_ISREG(st.st_mode))
        return fail(EACCES);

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
        if (ok && static_cast<std::size_t>(st.st_size) != size) return fail(EACCES);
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
    return true;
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
