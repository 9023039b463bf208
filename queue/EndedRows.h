#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/JobRecord.h"

// The rows of ended downloads, kept across runs so the list after a
// restart shows what happened: how each ended, where its file went, when.
//
// Format, version 1: the line "hopvane rows 1", then one record per row,
// appended as each download ends: the line "row", its outcome ("finished",
// "failed" or "cancelled"), its size and end time (decimal: bytes, seconds
// since the epoch) and the byte lengths of its eight texts (each a space
// and a decimal number), then the texts' bytes one after the other and a
// line end. The texts: the job's URL, output file, output folder, comment
// and name hint (as the queue journal has them), the output name, the
// published file's path and the words of why it failed. No referer or
// cookie is kept: a retry from a row of an earlier run goes without them.
// A record that is cut or unsound ends what is read.

struct EndedRow {
    enum class Outcome { Finished, Failed, Cancelled };
    Outcome outcome = Outcome::Finished;
    std::uint64_t size = 0;
    std::int64_t endedAt = 0;
    JobTexts job;  // referer and cookie always empty
    std::string name;
    std::string path;
    std::string words;
};

struct EndedRowsContents {
    std::vector<EndedRow> rows;  // the sound records, oldest first
    bool damaged = false;        // something past them was not a sound record
};

std::string EncodeEndedRow(const EndedRow& row);
std::string EndedRowsHeader();
EndedRowsContents DecodeEndedRows(std::string_view data);

// The file's path: the settings file's path with the extension ".rows".
std::string EndedRowsPath(const std::string& settingsPath);

// Reads the file (non-blocking, a regular file only); a missing one has
// no rows. Returns an errno, 0 when read or missing.
int ReadEndedRows(const std::string& path, EndedRowsContents* contents);
// Appends `rows` in one write and one sync (mode 0600, created with its
// header when missing); false when that failed.
bool AppendEndedRows(const std::string& path, const std::vector<EndedRow>& rows);
// Replaces the file with `rows` durably: the newest kept, a damaged tail
// gone.
bool RewriteEndedRows(const std::string& path, const std::vector<EndedRow>& rows);
