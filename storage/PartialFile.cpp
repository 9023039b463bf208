#include "storage/PartialFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/FileName.h"
#include "storage/Publish.h"

namespace {

// Fresh random names collide only when someone plants files under them:
// a few tries, then the open fails rather than loop.
constexpr unsigned kKeyAttempts = 16;
// The published name and its numbered alternatives looked at on a restart.
constexpr unsigned kMaxNumberedNames = 10000;

// A file we may write into or delete: a regular file of ours with no other
// name (a second link could be anyone's window into it).
bool IsOwnSoleFile(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// ENOENT when nothing stands under `name`, 0 when it was ours and is gone,
// EEXIST when it is someone else's.
int RemoveIfOurs(int dirFd, const std::string& name) {
    struct stat st{};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? ENOENT : errno;
    if (st.st_uid != ::geteuid()) return EEXIST;
    // Unlinking removes a link itself, never what it points to.
    return ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

bool SameFile(int fd, int dirFd, const std::string& name) {
    struct stat own{}, there{};
    return ::fstat(fd, &own) == 0 && ::fstatat(dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           own.st_dev == there.st_dev && own.st_ino == there.st_ino;
}

}  // namespace

TPartialFile::TNames TPartialFile::NamesFor(const std::string& url, const std::string& folder) {
    return JobHiddenNames(url, folder);
}

std::string TPartialFile::DataPath() const {
    return folder_ + "/" + names_.data;
}

std::uint64_t TPartialFile::Size() const {
    struct stat st{};
    return data_ && ::fstat(data_.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

int TPartialFile::Open(const std::string& folder, const std::string& url, const std::string& key) {
    folder_ = folder;
    url_ = url;
    record_.reset();
    lastRecord_ = TResumeRecord{};
    recordOnDisk_ = false;
    namesSynced_ = false;
    whole_ = false;
    publishedAt_.clear();
    data_.reset();
    dir_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) return errno;
    struct stat st{};
    if (::fstat(dir_.get(), &st) != 0) return errno;
    // Where others can write, a name anyone can work out could be taken,
    // or watched, before we come.
    const bool shared = OthersCanWrite(st);
    if (IsHiddenKey(key) || !shared) {
        key_ = IsHiddenKey(key) ? key : std::string();
        names_ = key_.empty() ? NamesFor(url, folder) : KeyHiddenNames(key_);
        if (Reuse(url)) return 0;
        if (ClearOwnLeftovers()) {
            const int error = CreateNew();
            if (error != EEXIST) return error;
        }
    }
    for (unsigned attempt = 0; attempt < kKeyAttempts; ++attempt) {
        key_ = NewHiddenKey();
        if (key_.empty()) return EIO;
        names_ = KeyHiddenNames(key_);
        const int error = CreateNew();
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

bool TPartialFile::Reuse(const std::string& url) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    TUniqueFd existing(
        ::openat(dir_.get(), names_.data.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::optional<TResumeRecord> record = ReadResumeRecord(dir_.get(), names_.record);
    if (!record || record->url != url) return false;
    if (!record->published.empty()) return Recover(*record, std::move(existing));
    if (!existing || !IsOwnSoleFile(existing.get())) return false;
    // Back to blocking writes for a regular file.
    ::fcntl(existing.get(), F_SETFL, 0);
    data_ = std::move(existing);
    record_ = std::move(record);
    recordOnDisk_ = true;
    return true;
}

bool TPartialFile::Recover(const TResumeRecord& record, TUniqueFd existing) {
    struct stat st{};
    const bool ownFile =
        existing && ::fstat(existing.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (ownFile) ::fcntl(existing.get(), F_SETFL, 0);
    // The publish tries the names in order and stops at the first free
    // one, so the body is at or before the first name that is missing.
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
        const std::string name = n == 0 ? record.published : NumberedName(record.published, n);
        struct stat there{};
        if (::fstatat(dir_.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) break;
        if (IsPublishedBody(dir_.get(), name, record.publishedInode, record.publishedTime, record.bytes)) {
            publishedAt_ = name;
            whole_ = true;
            if (ownFile) data_ = std::move(existing);
            record_ = record;
            recordOnDisk_ = true;
            return true;
        }
        // Our own copy that a crash cut short: never a body to keep.
        if (S_ISREG(there.st_mode) && there.st_uid == ::geteuid() && there.st_ino == record.publishedInode &&
            static_cast<std::uint64_t>(there.st_size) < record.bytes &&
            (!ownFile || there.st_ino != st.st_ino)) {
            ::unlinkat(dir_.get(), name.c_str(), 0);
            break;
        }
    }
    // Not published yet: the hidden file still holds the whole body.
    if (!ownFile || st.st_nlink != 1 || static_cast<std::uint64_t>(st.st_size) != record.bytes) return false;
    whole_ = true;
    data_ = std::move(existing);
    record_ = record;
    recordOnDisk_ = true;
    return true;
}

bool TPartialFile::ClearOwnLeftovers() {
    for (const std::string* name : {&names_.data, &names_.record}) {
        const int error = RemoveIfOurs(dir_.get(), *name);
        if (error != 0 && error != ENOENT) return false;
    }
    return true;
}

int TPartialFile::CreateNew() {
    // The record's name must be free too: a rename cannot put our record
    // over another user's file in a sticky folder.
    struct stat st{};
    if (::fstatat(dir_.get(), names_.record.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    data_.reset(
        ::openat(dir_.get(), names_.data.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!data_) return errno;
    // The new name is made durable with the first record's (WriteRecord):
    // without a record a restart clears the file and starts anew anyway.
    return 0;
}

void TPartialFile::UnlinkHiddenIfOurs() {
    if (data_ && SameFile(data_.get(), dir_.get(), names_.data))
        ::unlinkat(dir_.get(), names_.data.c_str(), 0);
}

int TPartialFile::Restart() {
    record_.reset();
    recordOnDisk_ = false;
    whole_ = false;
    publishedAt_.clear();
    RemoveRecord();
    return ::ftruncate(data_.get(), 0) == 0 ? 0 : errno;
}

int TPartialFile::Reserve(std::uint64_t length) {
    if (length == 0) return 0;
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
    // Plain fallocate, not posix_fallocate: where the file system cannot
    // reserve, the latter writes every block, which costs as much as the
    // body. KEEP_SIZE: a file system that cannot leave holes (vfat) would
    // otherwise write the whole length as zeros now, and the file's size
    // keeps saying how far the body has come.
    if (::fallocate(data_.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return 0;
    const int error = errno;
    return error == EOPNOTSUPP || error == ENOSYS ? 0 : error;
}

int TPartialFile::WriteRecord(const TResumeRecord& record) {
    lastRecord_ = record;
    // A record that keeps no byte tells a restart nothing it could use:
    // without one it clears the partial file and starts anew, as it would
    // from byte 0. So a body that ends before its first bytes are synced
    // (every small one) costs no record at all until its publish.
    if (!recordOnDisk_ && record.bytes == 0 && record.ranges.Empty()) return 0;
    if (const int error = WriteResumeRecord(dir_.get(), names_.record, record); error != 0) return error;
    recordOnDisk_ = true;
    // The first record's name and the partial file's must outlive a power
    // cut for a resume to find them; later records replace it in place.
    if (!namesSynced_) namesSynced_ = ::fsync(dir_.get()) == 0;
    return 0;
}

int TPartialFile::Complete(std::uint64_t length) {
    // A body found whole was cut and synced before its record said so.
    if (whole_) return 0;
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
    if (::ftruncate(data_.get(), static_cast<off_t>(length)) != 0) return errno;
    return ::fdatasync(data_.get()) == 0 ? 0 : errno;
}

int TPartialFile::Publish(const std::string& name, std::string* used, bool keepRecord) {
    if (publishedAt_.empty()) {
        TResumeRecord note = whole_ && record_ ? *record_ : lastRecord_;
        if (note.url.empty()) note.url = url_;
        struct stat st{};
        if (::fstat(data_.get(), &st) != 0) return errno;
        note.bytes = static_cast<std::uint64_t>(st.st_size);
        note.ranges.Clear();  // whole: one range
        note.publishedTime = ModifiedNs(st);
        if (note.length != 0) note.length = note.bytes;
        const TPublishTarget target{dir_.get(), data_.get(), names_.data, whole_ ? note.published : name};
        const TPublished result = PublishBody(target, [&](const std::string& chosen, std::uint64_t inode) {
            note.published = chosen;
            note.publishedInode = inode;
            // Best effort: without the note a crash costs a second download,
            // as it did before there was one.
            WriteResumeRecord(dir_.get(), names_.record, note);
        });
        if (result.error != 0) return result.error;
        *used = result.name;
    } else {
        *used = publishedAt_;
        UnlinkHiddenIfOurs();
    }
    if (!keepRecord) RemoveRecord();
    data_.reset();
    record_.reset();
    whole_ = false;
    publishedAt_.clear();
    return 0;
}

void TPartialFile::RemoveRecord() {
    if (dir_) RemoveIfOurs(dir_.get(), names_.record);
    recordOnDisk_ = false;
}

void TPartialFile::Remove() {
    if (dir_) {
        UnlinkHiddenIfOurs();
        RemoveRecord();
    }
    data_.reset();
    record_.reset();
    whole_ = false;
    publishedAt_.clear();
}
