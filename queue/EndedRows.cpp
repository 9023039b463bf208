/*
 * Stores ended rows in an append-only file and reads them back. A file is one header line followed
 * by records; each record has a line with the outcome, two numbers and eight text lengths, then
 * the texts run together and a newline. Since lengths delimit the texts, they may hold spaces and
 * line breaks without escaping. Encoding and decoding share the same tables of outcomes, limits
 * and text order, so a change to one of these changes the file format.
 */
#include "queue/EndedRows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "base/DurableFile.h"
#include "base/FdIo.h"
#include "base/UniqueFd.h"

namespace {

constexpr std::string_view kHeader = "hopvane rows 1\n";
constexpr std::string_view kRecordTag = "row";
constexpr std::size_t kTexts = 8;
// The job's texts fit their slot fields; the name, the path and the words
// are bounded so that a damaged length cannot ask for more than a row.
constexpr std::array<std::size_t, kTexts> kMaxLength = {
    sizeof(JobRecord::url) - 1,     sizeof(JobRecord::outFile) - 1, sizeof(JobRecord::outFolder) - 1,
    sizeof(JobRecord::comment) - 1, sizeof(JobRecord::nameHint) - 1, 4096, 8192, 8192};

// A word's position is the numeric value of its EndedRow::Outcome, in writing and in reading, so
// the order must follow that enum.
constexpr std::array<std::string_view, 3> kOutcomes = {"finished", "failed", "cancelled"};

// This order is that of the lengths and texts in the file and of kMaxLength; the overload below
// must list the same fields.
std::array<const std::string*, kTexts> TextsOf(const EndedRow& row) {
    return {&row.job.url, &row.job.outFile, &row.job.outFolder, &row.job.comment, &row.job.nameHint,
            &row.name,    &row.path,        &row.words};
}

std::array<std::string*, kTexts> TextsOf(EndedRow& row) {
    return {&row.job.url, &row.job.outFile, &row.job.outFolder, &row.job.comment, &row.job.nameHint,
            &row.name,    &row.path,        &row.words};
}

// " WORD" at the front of `line`: the word up to the next space or the end.
bool TakeWord(std::string_view& line, std::string_view* word) {
    if (line.size() < 2 || line.front() != ' ') return false;
    line.remove_prefix(1);
    const std::size_t end = std::min(line.find(' '), line.size());
    // Two spaces in a row would give an empty word, which is refused.
    if (end == 0) return false;
    *word = line.substr(0, end);
    line.remove_prefix(end);
    return true;
}

// " N": one space and 1 to 19 digits, no sign.
template <typename T>
bool TakeNumber(std::string_view& line, T* value) {
    std::string_view word;
    if (!TakeWord(line, &word) || word.size() > 19) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    // Nineteen digits can still exceed a signed 64-bit value; from_chars reports that as an error.
    return std::from_chars(word.data(), word.data() + word.size(), *value).ec == std::errc();
}

// One record at the front of `data`; false leaves `data` unchanged.
bool TakeRecord(std::string_view& data, EndedRow* row) {
    // For example, "row finished 5 100 3 0 0 0 0 1 0 0" followed by the line "abcX" gives size 5,
    // endedAt 100, url "abc" and name "X".
    const std::size_t lineEnd = data.find('\n');
    if (lineEnd == std::string_view::npos) return false;
    std::string_view line = data.substr(0, lineEnd);
    if (line.substr(0, kRecordTag.size()) != kRecordTag) return false;
    line.remove_prefix(kRecordTag.size());
    std::string_view outcome;
    if (!TakeWord(line, &outcome)) return false;
    std::size_t which = 0;
    while (which < kOutcomes.size() && kOutcomes[which] != outcome) ++which;
    if (which == kOutcomes.size()) return false;
    // These fields may be overwritten even when a later check fails, so the row counts only after
    // a true result.
    if (!TakeNumber(line, &row->size) || !TakeNumber(line, &row->endedAt)) return false;
    std::array<std::size_t, kTexts> lengths{};
    std::size_t total = 0;
    for (std::size_t i = 0; i < kTexts; ++i) {
        // Checking each length before adding it keeps the total small enough never to overflow.
        if (!TakeNumber(line, &lengths[i]) || lengths[i] > kMaxLength[i]) return false;
        total += lengths[i];
    }
    if (!line.empty()) return false;
    std::string_view rest = data.substr(lineEnd + 1);
    // A record cut short, or one whose lengths disagree with its texts, has no newline at this
    // place.
    if (rest.size() < total + 1 || rest[total] != '\n') return false;
    if (rest.substr(0, total).find('\0') != std::string_view::npos) return false;
    row->outcome = static_cast<EndedRow::Outcome>(which);
    // The decoder reuses one row for all records, so what the previous one left in the job is
    // cleared first.
    row->job = JobTexts{};
    const auto texts = TextsOf(*row);
    for (std::size_t i = 0; i < kTexts; ++i) {
        texts[i]->assign(rest.substr(0, lengths[i]));
        rest.remove_prefix(lengths[i]);
    }
    data = rest.substr(1);
    return true;
}

}  // namespace

std::string EndedRowsHeader() {
    return std::string(kHeader);
}

std::string EncodeEndedRow(const EndedRow& row) {
    std::string out(kRecordTag);
    out += ' ';
    out += kOutcomes[static_cast<std::size_t>(row.outcome)];
    // A negative time is written as 0 because the reader accepts no sign.
    out += ' ' + std::to_string(row.size) + ' ' + std::to_string(row.endedAt < 0 ? 0 : row.endedAt);
    const auto texts = TextsOf(row);
    // A text too long for its field is left out rather than the row lost.
    std::array<std::string_view, kTexts> kept;
    // The reader refuses overlong texts and NUL bytes and stops there, so keeping such a text
    // would also cost every record after it.
    for (std::size_t i = 0; i < kTexts; ++i) {
        kept[i] = texts[i]->size() <= kMaxLength[i] && texts[i]->find('\0') == std::string::npos
                      ? std::string_view(*texts[i])
                      : std::string_view();
        out += ' ' + std::to_string(kept[i].size());
    }
    out += '\n';
    for (std::string_view text : kept) out += text;
    out += '\n';
    return out;
}

// Reading stops at the first record that does not parse: the rows before it are returned and
// damaged is set. Empty data is a valid file without rows.
EndedRowsContents DecodeEndedRows(std::string_view data) {
    EndedRowsContents contents;
    if (data.empty()) return contents;
    if (data.substr(0, kHeader.size()) != kHeader) {
        contents.damaged = true;
        return contents;
    }
    std::string_view rest = data.substr(kHeader.size());
    EndedRow row;
    while (!rest.empty() && TakeRecord(rest, &row)) contents.rows.push_back(row);
    contents.damaged = !rest.empty();
    return contents;
}

std::string EndedRowsPath(const std::string& settingsPath) {
    const std::size_t slash = settingsPath.rfind('/');
    const std::size_t dot = settingsPath.rfind('.');
    // "/a/b.ini" becomes "/a/b.rows". The dot in "/a.d/b" belongs to a folder and the one in
    // "/a/.conf" starts the name, so both paths just gain ".rows".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? settingsPath.substr(0, dot) : settingsPath) + ".rows";
}

// Returns 0 or an error number. A missing file reads as no rows, and damage shows in the contents
// rather than in the result.
int ReadEndedRows(const std::string& path, EndedRowsContents* contents) {
    std::string data;
    const int error = ReadRegularFile(path, &data);
    *contents = EndedRowsContents{};
    if (error == ENOENT) return 0;
    if (error != 0) return error;
    *contents = DecodeEndedRows(data);
    return 0;
}

bool AppendEndedRows(const std::string& path, const std::vector<EndedRow>& rows) {
    if (rows.empty()) return true;
    // Never through a link, never into anything but a regular file.
    TUniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    // O_NONBLOCK keeps a FIFO from stalling the open: without a reader it fails here, with one the
    // file type check below refuses it.
    if (!fd) return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A new or empty file gets its header together with its first rows.
    std::string data = st.st_size == 0 ? EndedRowsHeader() : std::string();
    for (const EndedRow& row : rows) data += EncodeEndedRow(row);
    // True is returned only once the data has been synced, not merely written.
    return WriteAll(fd.get(), data) == 0 && fdatasync(fd.get()) == 0;
}

// An empty list leaves a file with just the header, which reads back as no rows and undamaged.
bool RewriteEndedRows(const std::string& path, const std::vector<EndedRow>& rows) {
    std::string data = EndedRowsHeader();
    for (const EndedRow& row : rows) data += EncodeEndedRow(row);
    return ReplaceFileDurably(path, data);
}
