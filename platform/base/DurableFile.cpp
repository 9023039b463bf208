#include "base/DurableFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/FdIo.h"
#include "base/UniqueFd.h"

namespace {

// The file a link at `path` leads to; `path` itself when it is no link.
// Empty when the link cannot be resolved.
std::string Target(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return {};
    return resolved;
}

// True when `path` may be replaced: absent, or a regular file that is not
// marked read-only.
bool Replaceable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

// What this process last replaced a file with, and the file's identity
// right after that replace was on disk. Any later change of the file (a
// write, a chmod, a rename over it) moves its ctime or its inode, so a file
// that still matches holds those bytes durably.
struct Written {
    std::string data;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    mode_t mode = 0;
    timespec ctime{};
};

std::mutex writtenLock;  // replaces may come from more than one thread
std::map<std::string, Written>& WrittenFiles() {
    static std::map<std::string, Written> files;
    return files;
}

bool SameFile(const struct stat& st, const Written& w) {
    return st.st_dev == w.dev && st.st_ino == w.ino && st.st_size == w.size && st.st_mode == w.mode &&
           st.st_ctim.tv_sec == w.ctime.tv_sec &&
           st.st_ctim.tv_nsec == w.ctime.tv_nsec;
}

// True when the open `file` at `target` is, untouched, what an earlier
// replace by this process left there. Call with writtenLock held.
bool Untouched(int file, const std::string& target, const Written& w) {
    struct stat st {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || !SameFile(st, w)) return false;
    // A file marked read-only since is refused as before, not skipped.
    if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)
        return false;
    // ctime ticks coarsely, so a write right after ours may not move it:
    // the bytes themselves are compared too.
    // One byte more than expected tells a file that has grown since.
    std::string held;
    return ::lseek(file, 0, SEEK_SET) == 0 && ReadAll(file, &held, w.data.size() + 1) == 0 && held == w.data;
}

// True when `target` is, untouched, the file an earlier replace by this
// process left with exactly `data`: a rewrite would change nothing on disk.
bool AlreadyHolds(const std::string& target, std::string_view data) {
    std::lock_guard<std::mutex> g(writtenLock);
    const auto found = WrittenFiles().find(target);
    if (found == WrittenFiles().end() || found->second.data != data) return false;
    // Non-blocking: whatever stands at the path now must not hold us up.
    TUniqueFd file(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return file.get() >= 0 && Untouched(file.get(), target, found->second);
}

void Remember(const std::string& target, std::string_view data) {
    struct stat st {};
    std::lock_guard<std::mutex> g(writtenLock);
    if (::stat(target.c_str(), &st) != 0) {
        WrittenFiles().erase(target);
        return;
    }
    WrittenFiles()[target] = Written{std::string(data), st.st_dev, st.st_ino, st.st_size, st.st_mode, st.st_ctim};
}

void Forget(const std::string& target) {
    std::lock_guard<std::mutex> g(writtenLock);
    WrittenFiles().erase(target);
}

// Temporary files are "." + the file's name + "." + mkostemp's six
// characters (letters and digits).
constexpr std::size_t kTempSuffixLength = 6;
std::string TempPrefix(const std::string& base) {
    return "." + base + ".";
}

bool IsTempNameOf(const std::string& base, const std::string& name) {
    const std::string prefix = TempPrefix(base);
    if (name.size() != prefix.size() + kTempSuffixLength || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Removes the temporaries of the file `target` (no link) from its folder.
int RemoveTemporariesOf(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    TUniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) return 0;
    DIR* dir = ::fdopendir(::dup(dirFd.get()));
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTempNameOf(base, name)) continue;
        // Judged by what stands there, never through a link.
        struct stat st {};
        if (::fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::unlinkat(dirFd.get(), name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

// The batch that defers the folder syncs of this thread's replaces, if any.
thread_local FolderSyncBatch* currentBatch = nullptr;

}  // namespace

FolderSyncBatch::FolderSyncBatch() {
    if (currentBatch) return;
    currentBatch = this;
    active_ = true;
}

FolderSyncBatch::~FolderSyncBatch() {
    Finish();
}

std::vector<std::string> FolderSyncBatch::Finish() {
    std::vector<std::string> failed;
    if (!active_) return failed;
    active_ = false;
    currentBatch = nullptr;
    std::set<std::string> synced, unsynced;
    for (const Deferred& d : deferred_) {
        if (!synced.count(d.folder) && !unsynced.count(d.folder)) {
            TUniqueFd dir(::open(d.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            (dir.get() >= 0 && ::fsync(dir.get()) == 0 ? synced : unsynced).insert(d.folder);
        }
        if (synced.count(d.folder)) {
            Remember(d.target, d.data);
        } else {
            failed.push_back(d.path);
        }
    }
    deferred_.clear();
    return failed;
}

SyncEachReplace::SyncEachReplace() : batch_(currentBatch) {
    currentBatch = nullptr;
}

SyncEachReplace::~SyncEachReplace() {
    currentBatch = batch_;
}

bool ReplaceFileDurably(const std::string& path, std::string_view data, unsigned mode) {
    const std::string target = Target(path);
    if (target.empty()) return false;
    if (AlreadyHolds(target, data)) return true;
    Forget(target);
    if (!Replaceable(target)) return false;
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    TUniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;
    // A hidden name of our own beside the file; mkostemp creates it new.
    std::string temp = folder + "/" + TempPrefix(base) + "XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    TUniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
    if (file.get() < 0) return false;
    temp.assign(name.data());

    bool ok =
        ::fchmod(file.get(), static_cast<mode_t>(mode)) == 0 && WriteAll(file.get(), data) == 0 && ::fsync(file.get()) == 0;
    ok = file.Close() == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself is durable only once the folder is on disk.
    if (currentBatch) {
        currentBatch->deferred_.push_back({path, target, folder, std::string(data)});
        return true;
    }
    if (::fsync(dir.get()) != 0) return false;
    Remember(target, data);
    return true;
}

namespace {

// Appends the part of `data` past what this process last left durably at
// `target`, when `data` extends it and the file is untouched since.
bool ExtendDurably(const std::string& target, std::string_view data) {
    std::lock_guard<std::mutex> g(writtenLock);
    const auto found = WrittenFiles().find(target);
    if (found == WrittenFiles().end()) return false;
    const std::string& before = found->second.data;
    if (data.size() <= before.size() || data.compare(0, before.size(), before) != 0) return false;
    TUniqueFd file(::open(target.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 || !Untouched(file.get(), target, found->second)) return false;
    const std::string_view tail = data.substr(before.size());
    if (WriteAll(file.get(), tail) != 0 || ::fdatasync(file.get()) != 0) {
        // Back to the bytes it held, so the replace that follows starts from them.
        if (::ftruncate(file.get(), static_cast<off_t>(before.size())) == 0) ::fdatasync(file.get());
        WrittenFiles().erase(found);
        return false;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        WrittenFiles().erase(found);
        return true;
    }
    found->second = Written{std::string(data), st.st_dev, st.st_ino, st.st_size, st.st_mode, st.st_ctim};
    return true;
}

}  // namespace

bool ReplaceOrExtendFileDurably(const std::string& path, std::string_view data, unsigned mode) {
    const std::string target = Target(path);
    if (!target.empty() && ExtendDurably(target, data)) return true;
    return ReplaceFileDurably(path, data, mode);
}

int RemoveLeftoverTemporaries(const std::string& path) {
    int removed = RemoveTemporariesOf(path);
    const std::string target = Target(path);
    if (!target.empty() && target != path) removed += RemoveTemporariesOf(target);
    return removed;
}
