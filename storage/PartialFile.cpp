#include "storage/PartialFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "storage/FileName.h"

namespace {

// A folder full of "name (n)" files is a sign of something else gone
// wrong; past this many the publish gives up instead of trying forever.
constexpr unsigned kMaxNumberedNames = 10000;

std::uint64_t Fnv1a(const std::string& text, std::uint64_t hash = 0xcbf29ce484222325ull) {
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

bool IsOurRegularFile(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// rename without replacing: renameat2 where the file system has it, else a
// hard link (which never replaces either) and the removal of the old name.
int RenameNoReplace(int dirFd, const std::string& from, const std::string& to) {
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) return errno;
    ::unlinkat(dirFd, from.c_str(), 0);
    return 0;
}

}  // namespace

TPartialFile::TNames TPartialFile::NamesFor(const std::string& url, const std::string& folder) {
    // The NUL between them keeps ("ab", "c") and ("a", "bc") apart.
    const std::uint64_t hash = Fnv1a(folder, Fnv1a(std::string(1, '\0'), Fnv1a(url)));
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    const std::string base = std::string(".hopvane-") + hex;
    return {base + ".part", base + ".resume"};
}

std::string TPartialFile::DataPath() const {
    return folder_ + "/" + names_.data;
}

std::uint64_t TPartialFile::Size() const {
    struct stat st{};
    return data_ && ::fstat(data_.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

int TPartialFile::Open(const std::string& folder, const std::string& url) {
    folder_ = folder;
    names_ = NamesFor(url, folder);
    record_.reset();
    data_.reset();
    dir_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) return errno;
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    TUniqueFd existing(::openat(dir_.get(), names_.data.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (existing && IsOurRegularFile(existing.get())) {
        std::optional<TResumeRecord> record = ReadResumeRecord(dir_.get(), names_.record);
        if (record && record->url == url) {
            // Back to blocking writes for a regular file.
            ::fcntl(existing.get(), F_SETFL, 0);
            data_ = std::move(existing);
            record_ = std::move(record);
            return 0;
        }
    }
    existing.reset();
    // Whatever stands under our hidden names without a usable record is a
    // leftover: unlinking removes a link itself, never what it points to.
    ::unlinkat(dir_.get(), names_.data.c_str(), 0);
    ::unlinkat(dir_.get(), names_.record.c_str(), 0);
    data_.reset(::openat(dir_.get(), names_.data.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!data_) return errno;
    // The new name must outlive a power cut for a resume to find it.
    ::fsync(dir_.get());
    return 0;
}

int TPartialFile::Restart() {
    record_.reset();
    ::unlinkat(dir_.get(), names_.record.c_str(), 0);
    return ::ftruncate(data_.get(), 0) == 0 ? 0 : errno;
}

int TPartialFile::Reserve(std::uint64_t length) {
    if (length == 0) return 0;
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
    // Plain fallocate, not posix_fallocate: where the file system cannot
    // reserve, the latter writes every block, which costs as much as the body.
    if (::fallocate(data_.get(), 0, 0, static_cast<off_t>(length)) == 0) return 0;
    const int error = errno;
    return error == EOPNOTSUPP || error == ENOSYS ? 0 : error;
}

int TPartialFile::WriteRecord(const TResumeRecord& record) {
    return WriteResumeRecord(dir_.get(), names_.record, record);
}

int TPartialFile::Complete(std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
    if (::ftruncate(data_.get(), static_cast<off_t>(length)) != 0) return errno;
    return ::fdatasync(data_.get()) == 0 ? 0 : errno;
}

int TPartialFile::Publish(const std::string& name, std::string* used) {
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
        const std::string candidate = n == 0 ? name : NumberedName(name, n);
        const int error = RenameNoReplace(dir_.get(), names_.data, candidate);
        if (error == EEXIST) continue;
        if (error != 0) return error;
        *used = candidate;
        ::unlinkat(dir_.get(), names_.record.c_str(), 0);
        ::fsync(dir_.get());
        data_.reset();
        record_.reset();
        return 0;
    }
    return EEXIST;
}

void TPartialFile::Remove() {
    if (dir_) {
        ::unlinkat(dir_.get(), names_.data.c_str(), 0);
        ::unlinkat(dir_.get(), names_.record.c_str(), 0);
    }
    data_.reset();
    record_.reset();
}
