#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "downloads/Download.h"

// What one row of the download list shows, read from its download once per
// pass, and the texts of its cells as pure functions of it. A row's facts
// compare equal from one pass to the next when none of its cells would
// change, so the list repaints only the rows that move.
struct RowFacts {
    TDownload::Keeping keeping = TDownload::Keeping::None;
    TDownload::Outcome outcome = TDownload::Outcome::None;
    std::int32_t seqState = -1;  // SEQ_IDLE
    bool begun = false;
    bool cancelPending = false;
    bool pausePending = false;
    bool paused = false;
    int idleRequests = 0;        // data requests in a row without progress
    std::uint64_t length = 0;    // announced (0: none)
    std::uint64_t got = 0;       // body bytes on disk
    double rate = 0;             // bytes per second (0: not known)
    std::uint64_t endSize = 0;   // of the published file
    std::size_t nameLength = 0;  // of the output name: a name derived meanwhile repaints the row
    int connections = 0;         // its body is fetched over these now
    // While a failed try waits for the next: the seconds left (rounded
    // up), the next try and the tries in all.
    std::int64_t retryInSeconds = 0;
    int nextTry = 0;
    int tries = 0;
    bool digestKnown = false;    // the body's SHA-256 is known
    TDownloadChecksum::Verdict verdict = TDownloadChecksum::Verdict::None;

    bool operator==(const RowFacts&) const = default;
};

RowFacts ReadRowFacts(const TDownload& download);

// True while the download is on its way: begun, not ended, not back in
// the queue.
bool RowRunning(const RowFacts& facts);

// "waiting" or "paused", the running download's phase ("asking the
// server", "downloading", "retrying (3 of 10)", "retrying in 0:20 (try 2
// of 5)", "finishing", "cancelling", "pausing"; "downloading, 4
// connections" over several), "finished" (", checksum matches" or ",
// checksum DOES NOT match" after a check), "failed: HTTP 404 Not Found",
// "cancelled". `endWords` is the
// download's own why; a log line's "ERROR: " in front of it is dropped.
std::string RowStateText(const RowFacts& facts, const std::string& endWords);

// The line under the list for the selected row: the last check's words,
// if any, then "SHA-256: " and the body's digest ("checksum matches
// SHA-256: 9f86..."); empty while no digest is known.
std::string RowDigestLine(const TDownloadChecksum& checksum);

// The output name once known; else the file-name part of a given Outfile;
// else the name the URL alone would give ("photo.jpg", "outfile").
std::string RowNameText(const std::string& jobName, const std::string& outFile, const std::string& url);

// The whole size: the published file's (also of one published that then
// failed its checksum), else the announced length while
// running or back in the queue after a pause (a failed answer's length is that of its error page);
// empty while neither is known.
std::string RowSizeText(const RowFacts& facts);

// The bar's percentage: 100 once finished, the share of the announced
// length while running or back in the queue with bytes kept; nothing otherwise (no
// length, waiting, failed).
std::optional<int> RowPercent(const RowFacts& facts);

// The progress cell's text: "42%", or the bytes so far while no length is
// known ("1.2 MB"), else empty.
std::string RowProgressText(const RowFacts& facts);

// "1.5 MB/s" and "0:42 left" while running with a known rate; else empty.
std::string RowSpeedText(const RowFacts& facts);
std::string RowTimeLeftText(const RowFacts& facts);
