/*
 * Moves a job between its eight texts and the fixed byte layout of the shared record. Seven texts
 * have a field each; the checksum shares the comment field, behind the comment's zero, so writer
 * and reader must agree on that place.
 */
#include "handoff/JobRecord.h"

void WriteJobTexts(JobRecord& r, const JobTexts& t) {
    WriteField(r.url, t.url);
    WriteField(r.referer, t.referer);
    WriteField(r.outFile, t.outFile);
    WriteField(r.outFolder, t.outFolder);
    WriteField(r.cookie, t.cookie);
    WriteField(r.comment, t.comment);
    WriteField(r.nameHint, t.nameHint);
    // Must follow the comment's WriteField, whose zero fill would wipe the trailer and which also
    // supplies its closing zero. For a 5-byte comment the zero is at 5, the 17-byte tag at 6 and
    // the checksum at 23. One that does not fit is left out silently.
    if (!t.checksum.empty() && ChecksumFits(t.comment, t.checksum)) {
        char* trailer = r.comment + t.comment.size() + 1;
        std::memcpy(trailer, kChecksumTrailerTag.data(), kChecksumTrailerTag.size());
        std::memcpy(trailer + kChecksumTrailerTag.size(), t.checksum.data(), t.checksum.size());
    }
}

bool ChecksumFits(const std::string& comment, const std::string& checksum) {
    // The comment, its zero, the tag, the checksum and its zero.
    return checksum.find('\0') == std::string::npos &&
           comment.size() + 1 + kChecksumTrailerTag.size() + checksum.size() + 1 <= sizeof(JobRecord::comment);
}

namespace {

// The checksum behind the comment's zero; empty when none is there whole.
std::string ReadChecksumTrailer(const JobRecord& r) {
    const std::size_t commentEnd = strnlen(r.comment, sizeof r.comment);
    // With the comment's zero in the last byte, or no zero at all, nothing can follow.
    if (commentEnd + 1 >= sizeof r.comment) return std::string();
    const char* trailer = r.comment + commentEnd + 1;
    const std::size_t room = sizeof r.comment - commentEnd - 1;
    const std::size_t length = strnlen(trailer, room);
    // Unterminated inside the field: not a trailer this program wrote.
    if (length == room) return std::string();
    const std::string_view text(trailer, length);
    if (!text.starts_with(kChecksumTrailerTag)) return std::string();
    return std::string(text.substr(kChecksumTrailerTag.size()));
}

}  // namespace

JobTexts ReadJobTexts(const JobRecord& r) {
    return {ReadField(r.url),    ReadField(r.referer), ReadField(r.outFile),  ReadField(r.outFolder),
            ReadField(r.cookie), ReadField(r.comment), ReadField(r.nameHint), ReadChecksumTrailer(r)};
}
