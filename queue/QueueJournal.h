#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/JobRecord.h"

// The queue journal: the jobs a server has not finished (the running one
// first, then the waiting ones in their order), kept in a file so that
// they come back at the next start after a close, a signal or a crash.
//
// Format, version 1: the line "hopvane queue 1", then one record per job:
// the line "job" followed by the byte lengths of the seven texts (URL,
// referer, output file, output folder, cookie, comment, name hint; each a
// space and a decimal number), then the seven texts' bytes one after the
// other, then a line end. Lengths rather than separators, so a text may
// hold any byte, line breaks included.
//
// Version 2, written only when some job has a partial-file key: the line
// "hopvane queue 2", and each record's line carries an eighth length, that
// of the key, whose text follows the seven others. A key is empty or a
// storage hidden-name key (32 lower-case hexadecimal digits); a record with
// anything else there is unsound. A journal without keys is always
// written as version 1.
//
// Version 3, written only when some job is paused: the line "hopvane queue
// 3", and each record's line carries a ninth length (after the key's),
// that of its state, whose text follows the key: empty for a job that
// waits its turn, "paused" for one the user paused (it waits until
// resumed). Anything else there is unsound.
//
// Version 4, written only when some job carries a checksum (the client's
// --checksum): the line "hopvane queue 4", and each record's line carries
// a tenth length (after the state's), that of the checksum text (at most
// 128 bytes, empty for none), whose text follows the state.
//
// Version 5, written only for a long queue, so that a job leaving it costs
// a line at the end instead of the whole file: the line "hopvane queue 5",
// then records as in version 4 and end lines among them: "end " and a
// decimal index, which takes the job at that place among those read so far
// (the first is 0) out of the queue. An index without such a job is
// unsound.

struct JournalContents {
    std::vector<JobTexts> jobs;  // the sound records, in file order
    // Per job, the key of the hidden names its partial file has in a folder
    // others can write (empty for none): what a resume needs to find it.
    std::vector<std::string> partKeys;
    // Per job, whether the user paused it (version 3; false before).
    std::vector<bool> paused;
    bool damaged = false;        // something past them was not a sound record
    std::size_t soundBytes = 0;  // bytes read as sound: the header and those records
};

// `partKeys`, when given, has one key (or an empty text) per job; `paused`
// one flag per job.
std::string EncodeQueueJournal(const std::vector<JobTexts>& jobs, const std::vector<std::string>& partKeys = {},
                               const std::vector<bool>& paused = {});

// The parts of a version 5 journal (JournalTail builds it up with them).
std::string JournalHeaderWithEnds();
std::string EncodeJournalRecordWithEnds(const JobTexts& job, const std::string& partKey, bool paused);
std::string EncodeJournalEnd(std::size_t index);
bool JournalHasEnds(std::string_view data);
// Whether a record of the version `journal` starts with can hold the job
// as it is, and that record.
bool JournalRecordFits(std::string_view journal, const JobTexts& job, const std::string& partKey, bool paused);
std::string EncodeJournalRecordLike(std::string_view journal, const JobTexts& job, const std::string& partKey,
                                    bool paused);

// Reads records as far as they are sound. A record is sound when its length
// line is well formed, every text fits its field in the job slot (so it can
// be queued unchanged) and holds no NUL, and its bytes and line end are
// all there. An empty input is an empty journal, not a damaged one.
JournalContents DecodeQueueJournal(std::string_view data);

// The journal's path: the settings file's path with the extension ".queue".
std::string QueueJournalPath(const std::string& settingsPath);

// The journal file read back. A missing file is an empty journal.
struct JournalFile {
    JournalContents contents;
    std::size_t totalBytes = 0;
    int error = 0;  // errno when the file exists but could not be read
};
JournalFile ReadQueueJournal(const std::string& path);

// Replaces the journal with `jobs` durably (mode 0600); false when that
// failed and the journal is as it was. When the jobs are those this
// process last wrote with records added at the end (a job taken in), only
// the new records are appended and synced: a crash in that append leaves
// a torn last record, which the reader counts as damage and drops, and
// the journal as it was before it.
bool WriteQueueJournal(const std::string& path, const std::vector<JobTexts>& jobs,
                       const std::vector<std::string>& partKeys = {}, const std::vector<bool>& paused = {});
