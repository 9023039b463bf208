/*
 * Takes an exclusive flock on a file beside the journal and keeps it through the descriptor in
 * fd_. The descriptor moves there only after every check and the lock itself have succeeded, so an
 * early return closes it and leaves nothing held.
 */
#include "queue/JournalLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::string JournalLock::PathFor(const std::string& journalPath) {
    return journalPath + ".lock";
}

JournalLock::Outcome JournalLock::Take(const std::string& journalPath) {
    // A lock from an earlier call is given up first, even when this call then fails.
    Release();
    error_ = 0;
    // Non-blocking and no link followed: whatever else stands at the path
    // is refused below instead of waited on or written through.
    TUniqueFd fd(
        ::open(PathFor(journalPath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd) {
        error_ = errno;
        return Outcome::NoLockFile;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error_ = errno;
        return Outcome::NoLockFile;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        error_ = EACCES;
        return Outcome::NoLockFile;
    }
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        error_ = errno;
        return errno == EWOULDBLOCK ? Outcome::HeldByOther : Outcome::NoLockFile;
    }
    fd_ = std::move(fd);
    return Outcome::Taken;
}
