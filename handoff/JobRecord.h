#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// One download job as it travels from a client to the server: seven
// zero-terminated 8-bit (UTF-8) texts, the slot's state word and the
// server's queue length. This exact layout is what every running instance
// maps, so it must never change.
struct JobRecord {
    char url[1024];
    char referer[1024];
    char outFile[1024];
    char outFolder[1024];
    char cookie[4096];
    char comment[4096];
    char nameHint[4096];
    std::int32_t slotState;
    std::int32_t queueLength;
};

static_assert(sizeof(JobRecord) == 16392);
static_assert(offsetof(JobRecord, url) == 0);
static_assert(offsetof(JobRecord, referer) == 1024);
static_assert(offsetof(JobRecord, outFile) == 2048);
static_assert(offsetof(JobRecord, outFolder) == 3072);
static_assert(offsetof(JobRecord, cookie) == 4096);
static_assert(offsetof(JobRecord, comment) == 8192);
static_assert(offsetof(JobRecord, nameHint) == 12288);
static_assert(offsetof(JobRecord, slotState) == 16384);
static_assert(offsetof(JobRecord, queueLength) == 16388);

// slotState values.
enum : std::int32_t {
    SLOT_NEW = 0,              // just created, no server window yet
    SLOT_SERVER_STARTING = 1,  // the creator's window is built, not shown
    SLOT_FREE = 2,             // a server runs; the slot may be claimed
    SLOT_WRITING = 3,          // a client has claimed it and writes its job
    SLOT_POSTED = 4,           // a complete job waits for the server's intake
    SLOT_LAUNCHING = 5,        // the creator is launching a server ("-c")
};

// Writes `text` into a field in full: the text cut to the field's size less
// one byte, then zero bytes up to the field's end.
template <std::size_t N>
void WriteField(char (&field)[N], std::string_view text) {
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// Reads a field as a zero-terminated text that never extends past the
// field: a field full to its last byte without a NUL is read whole.
template <std::size_t N>
std::string ReadField(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The seven texts of a job, in field order, and the digest the job's file
// is checked against ("sha256:HEX", as the client's --checksum gave it;
// empty for none).
struct JobTexts {
    std::string url, referer, outFile, outFolder, cookie, comment, nameHint;
    std::string checksum;
};

// The checksum travels in the comment field behind the comment's own
// terminating zero: "hopvane checksum ", the text, a zero. A reader that
// takes the field as a zero-terminated text never sees it, so a server
// that knows nothing of checksums runs the job unchecked; the layout stays
// as it is. It goes only where the comment leaves room for it whole.
constexpr std::string_view kChecksumTrailerTag = "hopvane checksum ";
// True when the comment leaves room in its field for `checksum` behind it.
bool ChecksumFits(const std::string& comment, const std::string& checksum);

void WriteJobTexts(JobRecord& record, const JobTexts& texts);
JobTexts ReadJobTexts(const JobRecord& record);
