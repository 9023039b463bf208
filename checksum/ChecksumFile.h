#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checksum/DigestText.h"

// One line of a checksum file: a digest and the name it is for (empty
// when the line gives none).
struct TChecksumEntry {
    TExpectedDigest digest;
    std::string name;
    bool operator==(const TChecksumEntry&) const = default;
};

// The lines of a checksum file that say something, in their order. Read:
// the line format of sha256sum, sha1sum and md5sum ("HEX  name", "HEX *name"
// in binary mode, a leading '\' when the name is escaped), their --tag
// format ("SHA256 (name) = HEX"), and a bare digest on a line of its own.
// Names keep their spaces; line ends may be LF or CRLF; blank lines,
// comments ('#') and lines of any other shape are skipped, and so is a line
// longer than kMaxChecksumLine.
std::vector<TChecksumEntry> ParseChecksumFile(std::string_view text);

// The longest line taken (a name of the longest path and a digest).
constexpr std::size_t kMaxChecksumLine = 8192;

// The digest a checksum file gives for the file `fileName`: the line for
// that very name, else one whose name ends in "/" and that name, else the
// only line of a file of one line. None (`why` says so) when no line is
// for it.
std::optional<TExpectedDigest> ChecksumFor(const std::vector<TChecksumEntry>& entries, std::string_view fileName,
                                           std::string* why = nullptr);
