/*
 * Turns the download queue into the journal's text and back, in five versions told apart by their
 * header line. A record is a line of lengths followed by the texts without separators, so a text
 * may itself hold spaces or line ends. Versions 2 to 4 each add one length (key, state, checksum),
 * and version 5 keeps the layout of 4 but also allows lines that remove an earlier job. The
 * encoder and the decoder share the field order of TextsOf. Reading goes from ReadQueueJournal to
 * DecodeQueueJournal, which takes entries one by one until the first it cannot accept.
 */
#include "queue/QueueJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "base/DurableFile.h"
#include "base/FdIo.h"
#include "base/UniqueFd.h"
#include "storage/HiddenName.h"

namespace {

constexpr std::string_view kHeader = "hopvane queue 1\n";
constexpr std::string_view kHeaderWithKeys = "hopvane queue 2\n";
constexpr std::string_view kHeaderWithStates = "hopvane queue 3\n";
constexpr std::string_view kHeaderWithChecksums = "hopvane queue 4\n";
constexpr std::string_view kHeaderWithEnds = "hopvane queue 5\n";
constexpr std::string_view kEndTag = "end ";
// A checksum is a kind and a digest ("sha256:" and 64 digits); more is no checksum.
constexpr std::size_t kMaxChecksumLength = 128;
constexpr std::string_view kPausedState = "paused";
constexpr std::string_view kRecordTag = "job";
// The checksum is not among these seven: it has its own length after the key and the state, and
// only versions 4 and 5 store it.
constexpr std::size_t kTexts = 7;
// The headers have one length, so the records start at one offset.
static_assert(kHeader.size() == kHeaderWithKeys.size() && kHeader.size() == kHeaderWithStates.size() &&
              kHeader.size() == kHeaderWithChecksums.size() && kHeader.size() == kHeaderWithEnds.size());
constexpr std::size_t kKeyLength = kHiddenKeyLength;

bool IsPartKey(std::string_view key) {
    return IsHiddenKey(std::string(key));
}

// The largest text each field of the slot holds (its size less the NUL),
// in the order of the record's lengths.
constexpr std::array<std::size_t, kTexts> kMaxLength = {
    sizeof(JobRecord::url) - 1,       sizeof(JobRecord::referer) - 1, sizeof(JobRecord::outFile) - 1,
    sizeof(JobRecord::outFolder) - 1, sizeof(JobRecord::cookie) - 1,  sizeof(JobRecord::comment) - 1,
    sizeof(JobRecord::nameHint) - 1};

// This order is the file format: it decides where each length and each text stands, and kMaxLength
// is indexed by it. Both overloads must list the fields alike, or texts would be read back into
// the wrong fields.
std::array<const std::string*, kTexts> TextsOf(const JobTexts& job) {
    return {&job.url, &job.referer, &job.outFile, &job.outFolder, &job.cookie, &job.comment, &job.nameHint};
}

std::array<std::string*, kTexts> TextsOf(JobTexts& job) {
    return {&job.url, &job.referer, &job.outFile, &job.outFolder, &job.cookie, &job.comment, &job.nameHint};
}

// Parses " N" (one space, 1 to 5 digits, no sign) at the front of `line`.
bool TakeLength(std::string_view& line, std::size_t* length) {
    constexpr std::size_t kMaxDigits = 5;  // the largest field holds 4095
    if (line.size() < 2 || line.front() != ' ') return false;
    line.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    // Five digits always fit the result, so the outcome of from_chars needs no check. The limit of
    // the field itself is for the caller to test.
    if (digits == 0 || digits > kMaxDigits) return false;
    std::from_chars(line.data(), line.data() + digits, *length);
    line.remove_prefix(digits);
    return true;
}

// Reads one record at the front of `data`; false leaves `data` unchanged.
// `key` is null for version 1, which has none; `paused` is null for
// versions 1 and 2, which have no state; only version 4 has `withChecksum`.
bool TakeRecord(std::string_view& data, JobTexts* job, std::string* key, bool* paused, bool withChecksum) {
    const std::size_t lineEnd = data.find('\n');
    if (lineEnd == std::string_view::npos) return false;
    std::string_view line = data.substr(0, lineEnd);
    if (line.substr(0, kRecordTag.size()) != kRecordTag) return false;
    line.remove_prefix(kRecordTag.size());
    std::array<std::size_t, kTexts> lengths{};
    std::size_t total = 0;
    for (std::size_t i = 0; i < kTexts; ++i) {
        // Each length is bounded before it is added, so a damaged line can neither overflow the
        // total nor ask for a huge text.
        if (!TakeLength(line, &lengths[i]) || lengths[i] > kMaxLength[i]) return false;
        total += lengths[i];
    }
    std::size_t keyLength = 0;
    // A key is either absent, with length 0, or exactly kKeyLength long.
    if (key && (!TakeLength(line, &keyLength) || (keyLength != 0 && keyLength != kKeyLength))) return false;
    total += keyLength;
    std::size_t stateLength = 0;
    if (paused && (!TakeLength(line, &stateLength) || (stateLength != 0 && stateLength != kPausedState.size())))
        return false;
    total += stateLength;
    std::size_t checksumLength = 0;
    if (withChecksum && (!TakeLength(line, &checksumLength) || checksumLength > kMaxChecksumLength)) return false;
    total += checksumLength;
    // Anything left on the line, such as a length that belongs to a higher version, makes the
    // record unsound.
    if (!line.empty()) return false;
    std::string_view rest = data.substr(lineEnd + 1);
    // The extra byte is the closing line end. Finding it exactly after the counted bytes shows
    // that the record was not cut short and that its lengths add up.
    if (rest.size() < total + 1 || rest[total] != '\n') return false;
    // A text with a NUL inside would end early wherever it is read as a C string.
    if (rest.substr(0, total).find('\0') != std::string_view::npos) return false;
    // The key ends up in a file name: nothing but a key's own digits.
    const std::size_t keyAt = total - checksumLength - stateLength - keyLength;
    if (keyLength != 0 && !IsPartKey(rest.substr(keyAt, keyLength))) return false;
    if (stateLength != 0 && rest.substr(keyAt + keyLength, stateLength) != kPausedState) return false;
    // Every check has passed by now, so the outputs and the caller's view change together or not
    // at all.
    const auto texts = TextsOf(*job);
    for (std::size_t i = 0; i < kTexts; ++i) {
        texts[i]->assign(rest.substr(0, lengths[i]));
        rest.remove_prefix(lengths[i]);
    }
    if (key) {
        key->assign(rest.substr(0, keyLength));
        rest.remove_prefix(keyLength);
    }
    if (paused) {
        *paused = stateLength != 0;
        rest.remove_prefix(stateLength);
    }
    job->checksum.assign(rest.substr(0, checksumLength));
    rest.remove_prefix(checksumLength);
    data = rest.substr(1);
    return true;
}

}  // namespace

namespace {

// Says which optional fields the records of a journal have. The flags nest: checksums come with
// states, and states with keys. One layout holds for all records of a file, because the reader
// derives it from the header alone.
struct RecordLayout {
    bool withKeys = false;
    bool withStates = false;
    bool withChecksums = false;
};

void AppendRecord(std::string& out, const JobTexts& job, const std::string& partKey, bool paused,
                  RecordLayout layout) {
    // A key of the wrong form is written as empty, because TakeRecord would refuse the record, and
    // with it everything behind it. The job is kept without its key.
    const std::string key = layout.withKeys && IsPartKey(partKey) ? partKey : "";
    out += kRecordTag;
    for (const std::string* text : TextsOf(job)) {
        out += ' ';
        out += std::to_string(text->size());
    }
    // A paused job with a ten-byte URL and nothing else gives, in version 3, the line "job 10 0 0
    // 0 0 0 0 0 6" and then the URL directly followed by "paused".
    const std::string_view state = layout.withStates && paused ? kPausedState : "";
    if (layout.withKeys) out += ' ' + std::to_string(key.size());
    if (layout.withStates) out += ' ' + std::to_string(state.size());
    if (layout.withChecksums) out += ' ' + std::to_string(job.checksum.size());
    out += '\n';
    for (const std::string* text : TextsOf(job)) out += *text;
    out += key;
    out += state;
    if (layout.withChecksums) out += job.checksum;
    out += '\n';
}

constexpr RecordLayout kFullLayout{true, true, true};

}  // namespace

// Picks the lowest version that loses nothing: one job with a checksum puts the whole journal in
// version 4, one paused job in at least version 3. The vectors of keys and states may be shorter
// than the jobs; a job past their end counts as having no key and not being paused.
std::string EncodeQueueJournal(const std::vector<JobTexts>& jobs, const std::vector<std::string>& partKeys,
                               const std::vector<bool>& paused) {
    RecordLayout layout;
    for (const JobTexts& job : jobs) layout.withChecksums = layout.withChecksums || !job.checksum.empty();
    // A higher version has all the fields of the lower ones, so each flag starts from the one
    // above it.
    layout.withStates = layout.withChecksums;
    for (std::size_t i = 0; i < jobs.size() && i < paused.size(); ++i)
        layout.withStates = layout.withStates || paused[i];
    layout.withKeys = layout.withStates;
    for (std::size_t i = 0; i < jobs.size() && i < partKeys.size(); ++i)
        layout.withKeys = layout.withKeys || IsPartKey(partKeys[i]);
    std::string out(layout.withChecksums ? kHeaderWithChecksums
                    : layout.withStates  ? kHeaderWithStates
                    : layout.withKeys    ? kHeaderWithKeys
                                         : kHeader);
    for (std::size_t i = 0; i < jobs.size(); ++i)
        AppendRecord(out, jobs[i], i < partKeys.size() ? partKeys[i] : std::string(), i < paused.size() && paused[i],
                     layout);
    return out;
}

std::string JournalHeaderWithEnds() {
    return std::string(kHeaderWithEnds);
}

std::string EncodeJournalRecordWithEnds(const JobTexts& job, const std::string& partKey, bool paused) {
    std::string out;
    AppendRecord(out, job, partKey, paused, kFullLayout);
    return out;
}

// The index counts the jobs still present when the line is read, not all records in the file. Two
// lines "end 0" in a row therefore remove the first two jobs.
std::string EncodeJournalEnd(std::size_t index) {
    return std::string(kEndTag) + std::to_string(index) + "\n";
}

namespace {

// Any unknown header is treated as version 1, so callers should pass the bytes of a real journal.
RecordLayout LayoutOf(std::string_view journal) {
    const std::string_view header = journal.substr(0, kHeader.size());
    if (header == kHeaderWithKeys) return {true, false, false};
    if (header == kHeaderWithStates) return {true, true, false};
    if (header == kHeaderWithChecksums || header == kHeaderWithEnds) return kFullLayout;
    return {};
}

}  // namespace

// A key of the wrong form does not count here, since AppendRecord would write it as empty anyway.
bool JournalRecordFits(std::string_view journal, const JobTexts& job, const std::string& partKey, bool paused) {
    const RecordLayout layout = LayoutOf(journal);
    return (!IsPartKey(partKey) || layout.withKeys) && (!paused || layout.withStates) &&
           (job.checksum.empty() || layout.withChecksums);
}

// Fields the journal's version has no place for are dropped without notice, so JournalRecordFits
// has to be asked first.
std::string EncodeJournalRecordLike(std::string_view journal, const JobTexts& job, const std::string& partKey,
                                    bool paused) {
    std::string out;
    AppendRecord(out, job, partKey, paused, LayoutOf(journal));
    return out;
}

bool JournalHasEnds(std::string_view data) {
    return data.substr(0, kHeaderWithEnds.size()) == kHeaderWithEnds;
}

namespace {

// Reads an end line ("end " and the index of a job read before) at the
// front of `data`; false leaves `data` unchanged.
bool TakeEnd(std::string_view& data, std::size_t live, std::size_t* index) {
    if (data.substr(0, kEndTag.size()) != kEndTag) return false;
    const std::size_t lineEnd = data.find('\n');
    if (lineEnd == std::string_view::npos) return false;
    std::string_view digits = data.substr(kEndTag.size(), lineEnd - kEndTag.size());
    // Only the form EncodeJournalEnd writes is accepted, without leading zeros; nine digits also
    // keep the number within range.
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits.front() == '0')) return false;
    for (const char c : digits)
        if (c < '0' || c > '9') return false;
    std::from_chars(digits.data(), digits.data() + digits.size(), *index);
    // This keeps the erase calls in DecodeQueueJournal within bounds. With no job left, every end
    // line is refused.
    if (*index >= live) return false;
    data.remove_prefix(lineEnd + 1);
    return true;
}

}  // namespace

JournalContents DecodeQueueJournal(std::string_view data) {
    JournalContents contents;
    if (data.empty()) return contents;
    const bool withEnds = JournalHasEnds(data);
    const bool withChecksums = withEnds || data.substr(0, kHeaderWithChecksums.size()) == kHeaderWithChecksums;
    const bool withStates = withChecksums || data.substr(0, kHeaderWithStates.size()) == kHeaderWithStates;
    const bool withKeys = withStates || data.substr(0, kHeaderWithKeys.size()) == kHeaderWithKeys;
    if (!withKeys && data.substr(0, kHeader.size()) != kHeader) {
        contents.damaged = true;
        return contents;
    }
    std::string_view rest = data.substr(kHeader.size());
    JobTexts job;
    std::string key;
    bool paused = false;
    std::size_t ended = 0;
    while (!rest.empty()) {
        // In versions without keys or states, key stays empty and paused stays false. They are
        // still stored for each job, so the three vectors keep equal length and one index serves
        // them all.
        if (TakeRecord(rest, &job, withKeys ? &key : nullptr, withStates ? &paused : nullptr, withChecksums)) {
            contents.jobs.push_back(job);
            contents.partKeys.push_back(key);
            contents.paused.push_back(paused);
        } else if (withEnds && TakeEnd(rest, contents.jobs.size(), &ended)) {
            const auto at = static_cast<std::ptrdiff_t>(ended);
            contents.jobs.erase(contents.jobs.begin() + at);
            contents.partKeys.erase(contents.partKeys.begin() + at);
            contents.paused.erase(contents.paused.begin() + at);
        } else {
            break;
        }
    }
    // Each entry taken shortens rest, so what remains begins at the first unsound entry. Of 200
    // bytes with a cut record of 30 at the end, 170 are sound, and the jobs before the cut are
    // still returned.
    contents.damaged = !rest.empty();
    contents.soundBytes = data.size() - rest.size();
    return contents;
}

std::string QueueJournalPath(const std::string& settingsPath) {
    const std::size_t slash = settingsPath.rfind('/');
    const std::size_t dot = settingsPath.rfind('.');
    // A dot counts only in the last path component and not as its first character: "/d/a.conf"
    // gives "/d/a.queue", "/d.x/conf" gives "/d.x/conf.queue" and "/d/.conf" gives
    // "/d/.conf.queue".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? settingsPath.substr(0, dot) : settingsPath) + ".queue";
}

JournalFile ReadQueueJournal(const std::string& path) {
    JournalFile file;
    // Non-blocking, and only a regular file is read: a FIFO or a device put
    // at this path must not hold up the start.
    TUniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        // A missing file is an empty queue, not an error.
        if (errno != ENOENT) file.error = errno;
        return file;
    }
    std::string data;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        file.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        file.error = EINVAL;
    } else {
        file.error = ReadAll(fd.get(), &data, std::string::npos);
    }
    if (file.error != 0) return file;
    // Set beside the decoder's soundBytes, this tells how much of the file was refused.
    file.totalBytes = data.size();
    file.contents = DecodeQueueJournal(data);
    return file;
}

// Writes the queue without end lines. The old bytes are a prefix of the new ones only while the
// version stays the same: a first paused job or checksum changes the header and every line of
// lengths.
bool WriteQueueJournal(const std::string& path, const std::vector<JobTexts>& jobs,
                       const std::vector<std::string>& partKeys, const std::vector<bool>& paused) {
    // Taking a job in adds its record at the end: then only that record is
    // written and synced.
    return ReplaceOrExtendFileDurably(path, EncodeQueueJournal(jobs, partKeys, paused));
}
