/*
 * Keeps small text records and lock files in one private folder per slot and user. Open must
 * succeed first: it checks the folder and keeps its descriptor in dir_, through which reads,
 * writes, listings and locks then go; while it is unset they do nothing or return an empty result.
 * Write publishes a record by rename, Read and Names fetch records back, and HoldLock and IsLocked
 * use a kernel lock to show that a file's holder is alive.
 */
#include "handoff/StatusFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/SharedMemory.h"

namespace {

// A status record is a few lines; anything bigger is not one of ours.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the next turn resumes at `done`; a call
        // interrupted before any byte went out is repeated.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A lock on byte 0 of an open file description: one per holder, never
// waited for, dropped when the description closes.
bool SetLock(int fd, short type, int command) {
    // Open file description locks require l_pid to be 0, which the empty initialiser sees to.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    for (;;) {
        // F_OFD_GETLK succeeds either way and answers in l_type, where F_UNLCK means nothing
        // stands in the way. So true means "locked" for that command, but "lock taken" for
        // F_OFD_SETLK.
        if (fcntl(fd, command, &fl) == 0) return command != F_OFD_GETLK || fl.l_type != F_UNLCK;
        if (errno != EINTR) return false;
    }
}

}  // namespace

std::string StatusFolder::PathFor(const std::string& slotName) {
    const std::string runtime = NamedSharedMemory::PrivateRuntimeFolder();
    return runtime.empty() ? "/dev/shm/" + slotName + ".status-" + std::to_string(geteuid())
                           : runtime + "/" + slotName + ".status";
}

bool StatusFolder::Open(const std::string& slotName) {
    // Dropped first, so a failed reopening leaves the object closed rather than on the former
    // folder.
    dir_.reset();
    why_.clear();
    if (slotName.empty() || slotName.find('/') != std::string::npos) {
        why_ = "the slot name is no file name";
        return false;
    }
    path_ = PathFor(slotName);
    // An existing folder keeps its own mode here, so the check below must still refuse one such as
    // 0755, where 0755 & 077 leaves 055.
    if (mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
        why_ = path_ + ": " + std::strerror(errno);
        return false;
    }
    TUniqueFd dir(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir || fstat(dir.get(), &st) != 0) {
        why_ = path_ + " is no folder one can open (" + std::strerror(errno) + ")";
        return false;
    }
    // Decided on what was opened, so a name swapped meanwhile changes nothing.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        why_ = path_ + " is not a folder private to this user";
        return false;
    }
    dir_ = std::move(dir);
    return true;
}

bool StatusFolder::Write(const std::string& name, const std::string& text) const {
    if (!dir_) return false;
    // The name ends in the process id, so Names does not list it under ".state", and two processes
    // writing the same record do not share a temporary.
    const std::string temporary = name + ".tmp" + std::to_string(getpid());
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    TUniqueFd fd(openat(dir_.get(), temporary.c_str(), flags, 0600));
    if (!fd && errno == EEXIST) {
        // Left by a process of ours that died while it wrote.
        unlinkat(dir_.get(), temporary.c_str(), 0);
        fd.reset(openat(dir_.get(), temporary.c_str(), flags, 0600));
    }
    if (!fd) return false;
    const bool written = WriteAll(fd.get(), text) && fd.Close() == 0;
    if (!written || renameat(dir_.get(), temporary.c_str(), dir_.get(), name.c_str()) != 0) {
        unlinkat(dir_.get(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

std::optional<std::string> StatusFolder::Read(const std::string& name) const {
    if (!dir_) return std::nullopt;
    // O_NONBLOCK keeps a FIFO under this name from stalling the open; the type check then refuses
    // it.
    TUniqueFd fd(openat(dir_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return std::nullopt;
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxRecordBytes) return std::nullopt;
    }
    return text;
}

void StatusFolder::Remove(const std::string& name) const {
    if (dir_) unlinkat(dir_.get(), name.c_str(), 0);
}

std::vector<std::string> StatusFolder::Names(const std::string& suffix) const {
    std::vector<std::string> names;
    if (!dir_) return names;
    // fdopendir takes the descriptor over: it gets a copy.
    const int copy = fcntl(dir_.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return names;
    }
    // The copy shares its read position with dir_, so without this a second listing would start
    // where the last one ended and find nothing.
    rewinddir(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

TUniqueFd StatusFolder::HoldLock(const std::string& name) const {
    if (!dir_) return {};
    TUniqueFd fd(openat(dir_.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return {};
    if (!SetLock(fd.get(), F_WRLCK, F_OFD_SETLK)) return {};
    return fd;
}

bool StatusFolder::IsLocked(const std::string& name) const {
    if (!dir_) return false;
    // A fresh open has its own description, so a lock held elsewhere in this same process is seen
    // too; a missing file counts as unlocked.
    TUniqueFd fd(openat(dir_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd && SetLock(fd.get(), F_WRLCK, F_OFD_GETLK);
}
