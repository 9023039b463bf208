#pragma once
#include <cstdint>
#include <string>

// What is known of why a download failed, gathered from the sequencer, the
// output and the transfer record when it ends.
struct TFailureFacts {
    bool cancelled = false;       // the user cancelled it
    bool noDiskSpace = false;     // reserving or writing the body found no room
    bool folderFailed = false;    // the output folder could not be created
    int fileError = 0;            // errno of another failure to open or write the file
    bool publishFailed = false;   // the whole body could not be put under its name
    bool misfitBytes = false;     // a response brought bytes that do not fit the range asked
    bool lengthTooLarge = false;  // a Content-Length that no file offset holds
    bool noProgress = false;      // given up after the requests without progress
    std::int32_t httpCode = 0;    // the last status code; above 206 it failed the download
    std::int32_t curlResult = 0;  // libcurl's result of the last request (a CURLcode), 0 for none
};

// The cause in a few plain words for the user ("HTTP 404 Not Found",
// "cancelled", "not enough disk space", "no progress after 10 tries"),
// never libcurl's own text, which the log keeps. The most telling fact
// wins: what the user or the disk did, then what the server sent, then
// what became of the connection. "failed" when nothing is known.
std::string FailureWords(const TFailureFacts& facts);

// Takes an errno of the output into `facts`: no room (ENOSPC, EDQUOT,
// EFBIG) or another file error.
void NoteFileError(TFailureFacts& facts, int error);

// "HTTP 404 Not Found": the code with its standard reason phrase (the
// server's own phrase is not shown); "HTTP 599" for a code without one.
std::string HttpStatusWords(std::int32_t code);
