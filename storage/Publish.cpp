#include "storage/Publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/FdIo.h"
#include "base/UniqueFd.h"
#include "storage/FileName.h"

namespace {

// A folder full of "name (n)" files is a sign of something else gone
// wrong; past this many the publish gives up instead of trying forever.
constexpr unsigned kMaxNumberedNames = 10000;
// The copy's block: few calls for a large body, little memory held.
constexpr std::size_t kCopyBlock = 1 << 20;

// HOPVANE_TEST_PUBLISH_FAILS: a testing aid, a list of the words "link",
// "rename" and "copy". Each way named fails as on a file system without it
// (EPERM for links, as vfat; EINVAL for the rename; EIO for the copy).
// Read only when set; unset in normal use.
bool FailsForTests(std::string_view way) {
    const char* list = std::getenv("HOPVANE_TEST_PUBLISH_FAILS");
    return list && std::string_view(list).find(way) != std::string_view::npos;
}

std::string Candidate(const std::string& name, unsigned n) {
    return n == 0 ? name : NumberedName(name, n);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `name` in `dirFd` is the file `fd` has open.
bool NameIsFile(int dirFd, const std::string& name, int fd) {
    struct stat own{}, there{};
    return ::fstat(fd, &own) == 0 && ::fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(own, there);
}

int LinkDescriptor(int fd, int dirFd, const std::string& name) {
    if (FailsForTests("link")) return EPERM;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW makes the link to the file the descriptor names, not
    // to the /proc entry; like every link it never replaces what stands there.
    return ::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int RenameNoReplace(int dirFd, const std::string& from, const std::string& to) {
    if (FailsForTests("rename")) return EINVAL;
    return ::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int CopyBody(int from, int to) {
    if (FailsForTests("copy")) return EIO;
    std::vector<char> block(kCopyBlock);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        if (const int error = WriteAll(to, std::string_view(block.data(), static_cast<std::size_t>(n)));
            error != 0)
            return error;
        at += n;
    }
    return ::fdatasync(to) == 0 ? 0 : errno;
}

// One way over the numbered names: `attempt` gives 0, EEXIST (the name is
// taken: the next one) or another errno (this way does not work here).
template <typename Attempt>
int OverNames(const std::string& name, std::string* used, Attempt attempt) {
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
        const std::string candidate = Candidate(name, n);
        const int error = attempt(candidate);
        if (error == EEXIST) continue;
        if (error == 0) *used = candidate;
        return error;
    }
    return EEXIST;
}

int PublishByCopy(const TPublishTarget& t, const TPublishNote& note, TPublished* out) {
    return OverNames(t.name, &out->name, [&](const std::string& candidate) {
        TUniqueFd copy(
            ::openat(t.dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!copy) return errno;
        struct stat st{};
        ::fstat(copy.get(), &st);
        note(candidate, st.st_ino);
        int error = CopyBody(t.fd, copy.get());
        struct stat source{};
        if (error == 0 && ::fstat(t.fd, &source) == 0) {
            // The body's own time, by which a restart knows the copy.
            const struct timespec times[2] = {source.st_atim, source.st_mtim};
            ::futimens(copy.get(), times);
        }
        if (error == 0) error = copy.Close();
        // Never leave half a body under the final name.
        if (error != 0 && NameIsFile(t.dirFd, candidate, copy.get()))
            ::unlinkat(t.dirFd, candidate.c_str(), 0);
        if (error == 0) out->inode = st.st_ino;
        // EEXIST from the copy itself must not read as "name taken".
        return error == EEXIST ? EIO : error;
    });
}

}  // namespace

TPublished PublishBody(const TPublishTarget& t, const TPublishNote& note) {
    TPublished out;
    struct stat own{};
    if (::fstat(t.fd, &own) != 0) {
        out.error = errno;
        return out;
    }
    note(t.name, own.st_ino);
    out.inode = own.st_ino;
    out.error =
        OverNames(t.name, &out.name, [&](const std::string& c) { return LinkDescriptor(t.fd, t.dirFd, c); });
    bool hiddenGone = false;
    if (out.error != 0 && out.error != EEXIST) {
        // Only our own file is renamed; a name someone swapped under us is
        // left to them, and the rename checked again after the fact.
        out.error = OverNames(t.name, &out.name, [&](const std::string& c) {
            if (!NameIsFile(t.dirFd, t.hiddenName, t.fd)) return EINVAL;
            const int error = RenameNoReplace(t.dirFd, t.hiddenName, c);
            return error == 0 && !NameIsFile(t.dirFd, c, t.fd) ? EINVAL : error;
        });
        hiddenGone = out.error == 0;
    }
    if (out.error != 0 && out.error != EEXIST) out.error = PublishByCopy(t, note, &out);
    if (out.error != 0) {
        out.name.clear();
        return out;
    }
    if (!hiddenGone && NameIsFile(t.dirFd, t.hiddenName, t.fd)) ::unlinkat(t.dirFd, t.hiddenName.c_str(), 0);
    ::fsync(t.dirFd);
    return out;
}

std::uint64_t ModifiedNs(const struct stat& st) {
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

bool IsPublishedBody(int dirFd, const std::string& name, std::uint64_t inode, std::uint64_t timeNs,
                     std::uint64_t size) {
    struct stat st{};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid() && st.st_ino == inode && ModifiedNs(st) == timeNs &&
           static_cast<std::uint64_t>(st.st_size) == size;
}
