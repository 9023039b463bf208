#include "storage/ResumeRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "base/FdIo.h"
#include "base/UniqueFd.h"
#include "storage/HiddenName.h"

namespace {

constexpr std::string_view kMagic = "hopvane-resume 1";
// A record is a few hundred bytes; a URL may be long, but not this long.
constexpr std::size_t kMaxRecordBytes = 1 << 20;

bool TakeLine(std::string_view* rest, std::string_view key, std::string_view* value) {
    const std::size_t end = rest->find('\n');
    if (end == std::string_view::npos) return false;
    const std::string_view line = rest->substr(0, end);
    rest->remove_prefix(end + 1);
    if (line.substr(0, key.size()) != key || line.size() <= key.size() || line[key.size()] != ' ') return false;
    *value = line.substr(key.size() + 1);
    return true;
}

bool TakeNumber(std::string_view* rest, std::string_view key, std::uint64_t* value) {
    std::string_view text;
    if (!TakeLine(rest, key, &text) || text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

// A new file beside `name` for the record's next contents, never one that
// stands there: whatever is found under a temporary name may be another
// user's file, opened to read what we write. Ours, left by a crash, is
// removed; anyone else's makes us take a name nobody can guess.
TUniqueFd CreateTemporary(int dirFd, const std::string& name, std::string* temp) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    *temp = name + ".new";
    TUniqueFd fd(::openat(dirFd, temp->c_str(), kFlags, 0600));
    if (fd || errno != EEXIST) return fd;
    struct stat st{};
    if (::fstatat(dirFd, temp->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid() &&
        ::unlinkat(dirFd, temp->c_str(), 0) == 0) {
        fd.reset(::openat(dirFd, temp->c_str(), kFlags, 0600));
        if (fd || errno != EEXIST) return fd;
    }
    const std::string key = NewHiddenKey();
    if (key.empty()) {
        errno = EEXIST;
        return fd;
    }
    *temp = name + "." + key + ".new";
    fd.reset(::openat(dirFd, temp->c_str(), kFlags, 0600));
    return fd;
}

// "published INODE TIME LENGTH NAME\n": the name by its byte length, so that a
// name may hold any byte but "/" and NUL.
bool TakePublished(std::string_view* rest, TResumeRecord* r) {
    std::string_view text = *rest;
    constexpr std::string_view kKey = "published ";
    if (text.substr(0, kKey.size()) != kKey) return false;
    text.remove_prefix(kKey.size());
    std::uint64_t size = 0;
    for (std::uint64_t* value : {&r->publishedInode, &r->publishedTime, &size}) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
        if (error != std::errc() || end == text.data() || end == text.data() + text.size() || *end != ' ')
            return false;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    }
    if (size == 0 || size >= text.size() || text[size] != '\n') return false;
    const std::string_view name = text.substr(0, size);
    if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    if (name == "." || name == "..") return false;
    r->published = std::string(name);
    text.remove_prefix(size + 1);
    *rest = text;
    return true;
}

}  // namespace

std::string FormatResumeRecord(const TResumeRecord& r) {
    std::string text(kMagic);
    text += "\nurl " + r.url + "\nvalidator " + r.validator + "\nlength " + std::to_string(r.length) +
            "\nbytes " + std::to_string(r.bytes) + "\n";
    // Only a segmented body's record has the line, so every other record
    // reads as it always did, also by an earlier Hopvane.
    if (!r.ranges.Empty()) text += "ranges " + r.ranges.Format() + "\n";
    if (!r.published.empty()) {
        text += "published " + std::to_string(r.publishedInode) + " " + std::to_string(r.publishedTime) +
                " " + std::to_string(r.published.size()) + " " + r.published + "\n";
    }
    text += "end\n";
    return text;
}

std::optional<TResumeRecord> ParseResumeRecord(const std::string& text) {
    std::string_view rest(text);
    if (rest.substr(0, kMagic.size() + 1) != std::string(kMagic) + "\n") return std::nullopt;
    rest.remove_prefix(kMagic.size() + 1);
    TResumeRecord r;
    std::string_view url, validator;
    // "validator " may be followed by nothing.
    if (!TakeLine(&rest, "url", &url)) return std::nullopt;
    if (rest.substr(0, 10) == "validator\n") {
        rest.remove_prefix(10);
    } else if (!TakeLine(&rest, "validator", &validator)) {
        return std::nullopt;
    }
    if (!TakeNumber(&rest, "length", &r.length) || !TakeNumber(&rest, "bytes", &r.bytes)) return std::nullopt;
    if (rest.substr(0, 7) == "ranges ") {
        std::string_view ranges;
        if (!TakeLine(&rest, "ranges", &ranges) || r.length == 0) return std::nullopt;
        auto set = TRangeSet::Parse(std::string(ranges), r.length);
        // The prefix it names is the one `bytes` counts.
        if (!set || set->Empty() || set->PrefixEnd() != r.bytes) return std::nullopt;
        r.ranges = std::move(*set);
    }
    if (rest.substr(0, 10) == "published " && !TakePublished(&rest, &r)) return std::nullopt;
    if (rest != "end\n") return std::nullopt;
    if (r.length != 0 && r.bytes > r.length) return std::nullopt;
    // Only a whole body is published.
    if (!r.published.empty() && r.length != 0 && r.bytes != r.length) return std::nullopt;
    r.url = std::string(url);
    r.validator = std::string(validator);
    return r;
}

int WriteResumeRecord(int dirFd, const std::string& name, const TResumeRecord& record) {
    std::string temp;
    TUniqueFd fd = CreateTemporary(dirFd, name, &temp);
    if (!fd) return errno;
    int error = WriteAll(fd.get(), FormatResumeRecord(record));
    if (error == 0 && ::fdatasync(fd.get()) != 0) error = errno;
    // close reports a write that failed late (NFS); its result counts.
    if (::close(fd.release()) != 0 && error == 0) error = errno;
    if (error == 0 && ::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) error = errno;
    if (error != 0) ::unlinkat(dirFd, temp.c_str(), 0);
    return error;
}

std::optional<TResumeRecord> ReadResumeRecord(int dirFd, const std::string& name) {
    TUniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st{};
    // A second link would let someone who cannot write our record read it,
    // or change it through the other name.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
        static_cast<std::uint64_t>(st.st_size) > kMaxRecordBytes) {
        return std::nullopt;
    }
    std::string text;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (ReadAll(fd.get(), &text, size) != 0 || text.size() != size) return std::nullopt;
    return ParseResumeRecord(text);
}
