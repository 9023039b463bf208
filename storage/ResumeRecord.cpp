#include "storage/ResumeRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "base/FdIo.h"
#include "base/UniqueFd.h"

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

}  // namespace

std::string FormatResumeRecord(const TResumeRecord& r) {
    std::string text(kMagic);
    text += "\nurl " + r.url + "\nvalidator " + r.validator + "\nlength " + std::to_string(r.length) + "\nbytes " +
            std::to_string(r.bytes) + "\nend\n";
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
    if (rest != "end\n") return std::nullopt;
    if (r.length != 0 && r.bytes > r.length) return std::nullopt;
    r.url = std::string(url);
    r.validator = std::string(validator);
    return r;
}

int WriteResumeRecord(int dirFd, const std::string& name, const TResumeRecord& record) {
    const std::string temp = name + ".new";
    TUniqueFd fd(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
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
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        static_cast<std::uint64_t>(st.st_size) > kMaxRecordBytes) {
        return std::nullopt;
    }
    std::string text;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (ReadAll(fd.get(), &text, size) != 0 || text.size() != size) return std::nullopt;
    return ParseResumeRecord(text);
}
