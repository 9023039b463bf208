/*
 * Turns the text of a checksum file into entries and picks the digest for one file name.
 * ParseChecksumFile cuts the text into lines and gives them to EntryOfLine, which tries the tagged
 * form first and then the form with the digits in front. A line that fits neither adds no entry
 * and does not end the parse. ChecksumFor then goes through the entries by name. The views point
 * into the caller's text until an entry copies its name.
 */
#include "checksum/ChecksumFile.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The digits at the front of `line` (up to a blank, '*' or the end).
std::string_view LeadingDigits(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && !IsBlank(line[n]) && line[n] != '*') ++n;
    return line.substr(0, n);
}

// The count of digits alone tells the kind, since the three lengths differ: 40 digits can be
// nothing but SHA-1.
std::optional<TExpectedDigest> DigestOfDigits(std::string_view digits) {
    for (TDigestKind kind : {TDigestKind::Sha256, TDigestKind::Sha1, TDigestKind::Md5})
        if (IsHexDigits(digits, DigestHexLength(kind))) return ParseDigestText(digits);
    return std::nullopt;
}

// Undoes the escapes of a name on a line that starts with '\': "\\" and
// "\n" (and "\r"); none when another escape comes.
std::optional<std::string> Unescaped(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        // A '\' with nothing after it escapes nothing, so the whole name is refused.
        if (++i == name.size()) return std::nullopt;
        if (name[i] == '\\') out += '\\';
        else if (name[i] == 'n') out += '\n';
        else if (name[i] == 'r') out += '\r';
        else return std::nullopt;
    }
    return out;
}

// "SHA256 (name) = HEX": the name runs to the last ") = ".
std::optional<TChecksumEntry> TaggedLine(std::string_view line) {
    // The first " (" and the last ") = " are taken, so a name may hold brackets: in "SHA256 (a
    // (1).iso) = HEX" open is 6 and close is 17, and the 9 characters from 8 on are "a (1).iso".
    const std::size_t open = line.find(" (");
    const std::size_t close = line.rfind(") = ");
    // With close before open + 2 the name's length below would wrap around to a huge number.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) return std::nullopt;
    const auto kind = DigestKindNamed(line.substr(0, open));
    if (!kind) return std::nullopt;
    const std::string_view digits = line.substr(close + 4);
    if (!IsHexDigits(digits, DigestHexLength(*kind))) return std::nullopt;
    auto digest = ParseDigestText(digits);
    if (!digest) return std::nullopt;
    digest->kind = *kind;
    return TChecksumEntry{*digest, std::string(line.substr(open + 2, close - open - 2))};
}

std::optional<TChecksumEntry> EntryOfLine(std::string_view line) {
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') return std::nullopt;
    if (auto tagged = TaggedLine(line)) return tagged;
    const bool escaped = line.front() == '\\';
    if (escaped) line.remove_prefix(1);
    const std::string_view digits = LeadingDigits(line);
    const auto digest = DigestOfDigits(digits);
    if (!digest) return std::nullopt;
    std::string_view rest = line.substr(digits.size());
    // A bare digest, maybe with blanks after it.
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    if (rest.empty()) return TChecksumEntry{*digest, std::string()};
    // One blank, then ' ' (text mode) or '*' (binary mode), then the name.
    if (rest.size() < 3 || rest[0] != ' ' || (rest[1] != ' ' && rest[1] != '*')) return std::nullopt;
    // Cut from `line` and not from `rest`, which has lost its trailing blanks: those may belong to
    // the name.
    const std::string_view name = line.substr(digits.size() + 2);
    if (!escaped) return TChecksumEntry{*digest, std::string(name)};
    auto plain = Unescaped(name);
    if (!plain) return std::nullopt;
    return TChecksumEntry{*digest, std::move(*plain)};
}

}  // namespace

std::vector<TChecksumEntry> ParseChecksumFile(std::string_view text) {
    std::vector<TChecksumEntry> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // At the last line `end` is npos, and npos + 1 wraps to 0: without this case the same text
        // would come round for ever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxChecksumLine) continue;
        if (auto entry = EntryOfLine(line)) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<TExpectedDigest> ChecksumFor(const std::vector<TChecksumEntry>& entries, std::string_view fileName,
                                           std::string* why) {
    for (const TChecksumEntry& entry : entries)
        if (entry.name == fileName) return entry.digest;
    // The slash in the tail keeps "ba.iso" from passing for "a.iso", while "./a.iso" does.
    const std::string tail = "/" + std::string(fileName);
    for (const TChecksumEntry& entry : entries)
        if (entry.name.size() > tail.size() && entry.name.compare(entry.name.size() - tail.size(), tail.size(), tail) == 0)
            return entry.digest;
    // Entries are counted here, not lines, so comments and skipped lines beside the one digest do
    // not matter.
    if (entries.size() == 1) return entries.front().digest;
    if (why)
        *why = entries.empty() ? "the checksum file holds no digest"
                               : "the checksum file has no line for " + std::string(fileName);
    return std::nullopt;
}
