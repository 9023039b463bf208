// The header callback fed one line at a time, as libcurl would.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "worker/HeaderCallback.h"
#include "worker/LogQueue.h"
#include "worker/UThreadCurl.h"

namespace {

// One line and everything it must leave behind. The defaults describe a line that is only logged,
// so a case names just the facts its line changes.
struct HeaderCase {
    const char* name;
    std::string line;                  // sent with its line end
    std::vector<std::string> log;      // exact log lines
    std::int32_t httpCode = 0;
    std::int32_t failed = 0;
    std::string disposition;           // expected dispositionName
    // 0 stands for three outcomes: no length in the line, an announced length of 0, and a length
    // refused as too large. The log and `failed` tell them apart.
    std::uint64_t contentLength = 0;   // also rangeEnd
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

// Calls the callback directly on a worker that is never resumed. No thread and no network take
// part, so each effect is complete when Feed returns.
class HeaderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A new queue for each test, so that Drain() cannot return lines logged by an earlier one.
        logQueue = std::make_unique<TLogQueue>();
        worker.SetJob("http://127.0.0.1/", "", "");
    }
    void TearDown() override { logQueue.reset(); }
    // Taken by value because the callback gets a writable buffer, as from libcurl. The length is
    // passed as 1 times the number of bytes, so a line may contain NUL bytes.
    std::size_t Feed(std::string line) {
        return HeaderCallback(line.data(), 1, line.size(), &worker);
    }
    // Empties the queue and returns its lines in the order they were logged, so a test can compare
    // the whole log and notice extra lines too.
    std::vector<std::string> Drain() {
        std::vector<std::string> out;
        std::string l;
        while (logQueue->TakeFirst(&l)) out.push_back(l);
        return out;
    }
    TThreadCurl worker{true};
};

class HeaderLine : public HeaderFixture, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderLine, LogsAndRecordsWhatTheLineSays) {
    const HeaderCase& c = GetParam();
    // libcurl ends a transfer when a header callback returns anything but the number of bytes it
    // was given. Even the lines that fail the download must therefore return their full size; the
    // failure is only noted in `failed`.
    EXPECT_EQ(Feed(c.line), c.line.size());
    EXPECT_EQ(Drain(), c.log);
    EXPECT_EQ(worker.httpCode.load(), c.httpCode);
    EXPECT_EQ(worker.failed.load(), c.failed);
    EXPECT_EQ(worker.DispositionName(), c.disposition);
    EXPECT_EQ(worker.contentLength.load(), c.contentLength);
    // The end of the range to ask for follows the length, also where the length is refused and
    // both stay 0.
    EXPECT_EQ(worker.rangeEnd.load(), c.contentLength);
}

// The size of 11 has to be given because the first byte is a NUL, at which a plain C string would
// end: five bytes of junk and the six of " HTTP/". The HTTP/ is not at the start, so it must not
// be read as a status line.
const std::string kGarbage = std::string("\x00\x9f\xed\xa0\x80 HTTP/", 11) + "\xf5 z";
// The number is 2^63 - 1, the largest signed 64-bit value.
const char kTooLarge[] = "content length too large (9223372036854775807 bytes at most): download failed";

// The HEADER line loses trailing blanks and control characters, so "HTTP/2 404 " is logged without
// its last blank, while the second Accept-Ranges line keeps its line end. The length is logged
// with the digits as sent and stored as a number: 0042 gives 42. 4294967296 is 2^32, the first
// value that 32 bits cannot hold. A quoted file name runs to the last quote of the line, so a
// quoted size behind it becomes part of the name. Bytes above 127 in a name pass through
// unconverted.
INSTANTIATE_TEST_SUITE_P(
    Lines, HeaderLine,
    ::testing::Values(
        HeaderCase{"Status200", "HTTP/1.1 200 OK\r\n", {"HEADER: HTTP/1.1 200 OK"}, 200},
        HeaderCase{"Status206", "HTTP/1.1 206 Partial Content\r\n", {"HEADER: HTTP/1.1 206 Partial Content"}, 206},
        HeaderCase{"Status302Fails", "HTTP/1.1 302 Found\r\n", {"HEADER: HTTP/1.1 302 Found"}, 302, 1},
        HeaderCase{"LowerCase404Fails", "http/1.0 404 not found\r\n", {"HEADER: http/1.0 404 not found"}, 404, 1},
        // Only a status line carries a status code.
        HeaderCase{"ProxyLineGivesNoCode", "Via: HTTP/1.1 proxy:3128\r\n", {"HEADER: Via: HTTP/1.1 proxy:3128"}},
        HeaderCase{"EdgeCacheLineGivesNoCode", "Via: HTTP/1.1 edge-cache:8443\r\n",
                   {"HEADER: Via: HTTP/1.1 edge-cache:8443"}},
        HeaderCase{"StatusCodeIsTheOneAfterTheVersion", "HTTP/1.1 200 OK from edge:8443\r\n",
                   {"HEADER: HTTP/1.1 200 OK from edge:8443"}, 200},
        HeaderCase{"Http2StatusLine", "HTTP/2 404 \r\n", {"HEADER: HTTP/2 404"}, 404, 1},
        HeaderCase{"EmptyLine", "\r\n", {"HEADER: "}},
        HeaderCase{"TrailingControlsTrimmed", "X-A: b \t\x01\r\n", {"HEADER: X-A: b"}},
        HeaderCase{"AcceptRangesLoggedTwice", "Accept-Ranges: bytes\r\n",
                   {"HEADER: Accept-Ranges: bytes", "Accept-Ranges: bytes\r\n"}},
        HeaderCase{"AcceptRangesNoneLoggedTwice", "Accept-Ranges: none\r\n",
                   {"HEADER: Accept-Ranges: none", "Accept-Ranges: none\r\n"}},
        HeaderCase{"DispositionQuoted", "Content-Disposition: attachment; filename=\"report.pdf\"\r\n",
                   {"HEADER: Content-Disposition: attachment; filename=\"report.pdf\""}, 0, 0, "report.pdf"},
        HeaderCase{"DispositionBare", "Content-Disposition: attachment; filename=report.pdf\r\n",
                   {"HEADER: Content-Disposition: attachment; filename=report.pdf"}, 0, 0, "report.pdf"},
        HeaderCase{"DispositionSingleQuotedLowerCase", "content-disposition: attachment; filename='b c.txt'\r\n",
                   {"HEADER: content-disposition: attachment; filename='b c.txt'"}, 0, 0, "b c.txt"},
        HeaderCase{"DispositionQuotedTakesUpToLastQuote",
                   "Content-Disposition: attachment; filename=\"a.bin\"; size=\"12\"\r\n",
                   {"HEADER: Content-Disposition: attachment; filename=\"a.bin\"; size=\"12\""}, 0, 0,
                   "a.bin\"; size=\"12"},
        HeaderCase{"DispositionInlineLeavesName", "Content-Disposition: inline\r\n",
                   {"HEADER: Content-Disposition: inline"}},
        HeaderCase{"DispositionLatin1NameKeepsItsBytes",
                   "Content-Disposition: attachment; filename=\"caf\xe9.txt\"\r\n",
                   {"HEADER: Content-Disposition: attachment; filename=\"caf\xe9.txt\""}, 0, 0, "caf\xe9.txt"},
        HeaderCase{"DispositionBareLatin1", "Content-Disposition: attachment; filename=\xfc\xe9.zip\r\n",
                   {"HEADER: Content-Disposition: attachment; filename=\xfc\xe9.zip"}, 0, 0, "\xfc\xe9.zip"},
        HeaderCase{"ContentLength", "Content-Length: 5000\r\n",
                   {"HEADER: Content-Length: 5000", " --- CONTENT LENGTH: 5000"}, 0, 0, "", 5000},
        HeaderCase{"ContentLengthAnyPrefixAndSpacing", "X-Content-Length : 7\r\n",
                   {"HEADER: X-Content-Length : 7", " --- CONTENT LENGTH: 7"}, 0, 0, "", 7},
        HeaderCase{"ContentLengthZero", "Content-Length: 0\r\n",
                   {"HEADER: Content-Length: 0", " --- CONTENT LENGTH: 0"}},
        HeaderCase{"ContentLengthLeadingZeros", "content-length: 0042\r\n",
                   {"HEADER: content-length: 0042", " --- CONTENT LENGTH: 0042"}, 0, 0, "", 42},
        HeaderCase{"ContentLengthPast32BitsIsTaken", "Content-Length: 4294967296\r\n",
                   {"HEADER: Content-Length: 4294967296", " --- CONTENT LENGTH: 4294967296"}, 0, 0, "", 4294967296u},
        HeaderCase{"ContentLengthPast63BitsFails", "Content-Length: 9223372036854775808\r\n",
                   {"HEADER: Content-Length: 9223372036854775808", " --- CONTENT LENGTH: 9223372036854775808",
                    kTooLarge},
                   0, 1},
        HeaderCase{"ContentLengthDigitsOverflowFails", "Content-Length: 123456789012345678901234567890\r\n",
                   {"HEADER: Content-Length: 123456789012345678901234567890",
                    " --- CONTENT LENGTH: 123456789012345678901234567890", kTooLarge},
                   0, 1},
        HeaderCase{"InvalidUtf8BeforeLengthStillMatches", "X-Junk: \xff\xfe\xc0\x80 Content-Length: 12\r\n",
                   {"HEADER: X-Junk: \xff\xfe\xc0\x80 Content-Length: 12", " --- CONTENT LENGTH: 12"}, 0, 0, "", 12},
        HeaderCase{"BinaryGarbageOnlyLogged", kGarbage + "\r\n", {"HEADER: " + kGarbage}}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// Header blocks fed line by line, status line to empty line, as libcurl
// hands over one response.
struct BlockCase {
    const char* name;
    // Written without line ends; the test adds them, and also the empty line that closes the
    // block.
    std::vector<std::string> lines;  // each sent with "\r\n"
    std::int32_t httpCode;
    std::int32_t failed;
    // 0 where no length was sent and also where the only one was too large.
    std::uint64_t contentLength;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderBlock : public HeaderFixture, public ::testing::WithParamInterface<BlockCase> {};

// Checks only after the empty line, since any later line of the block may still change the result.
// With 400000 from X-Goog-Stored-Content-Length and then 100000 from Content-Length, the length
// must end at 100000.
TEST_P(HeaderBlock, TakesCodeAndLengthFromTheRightLines) {
    for (const std::string& line : GetParam().lines) Feed(line + "\r\n");
    Feed("\r\n");
    EXPECT_EQ(worker.httpCode.load(), GetParam().httpCode);
    EXPECT_EQ(worker.failed.load(), GetParam().failed);
    EXPECT_EQ(worker.contentLength.load(), GetParam().contentLength);
    EXPECT_EQ(worker.rangeEnd.load(), GetParam().contentLength);
}

// Twenty digits, more than the 18446744073709551615 that 64 unsigned bits can hold.
const char kHugeDigits[] = "99999999999999999999";

// Within one response a header named exactly Content-Length, in any case, beats those whose names
// merely end that way, whatever their order or size. Such another header counts only when it
// stands alone, and only then does a length that is too large fail the download. A Via line
// changes the status code neither towards success nor towards an error.
INSTANTIATE_TEST_SUITE_P(
    Responses, HeaderBlock,
    ::testing::Values(
        BlockCase{"ViaAfterStatusKeepsTheStatus",
                  {"HTTP/1.1 200 OK", "Via: HTTP/1.1 edge-cache:8443", "Content-Length: 10"}, 200, 0, 10},
        BlockCase{"ViaBeforeAnErrorKeepsTheError", {"HTTP/1.1 404 Not Found", "Via: HTTP/1.1 cache:200"}, 404, 1, 0},
        BlockCase{"OwnLengthWinsOverALargerOneBeforeIt",
                  {"HTTP/1.1 200 OK", "X-Goog-Stored-Content-Length: 400000", "Content-Length: 100000"}, 200, 0,
                  100000},
        BlockCase{"OwnLengthWinsOverALargerOneAfterIt",
                  {"HTTP/1.1 200 OK", "Content-Length: 100000", "X-Goog-Stored-Content-Length: 400000"}, 200, 0,
                  100000},
        BlockCase{"OwnLengthWinsInAnyCase",
                  {"HTTP/1.1 200 OK", "x-original-content-length: 9", "content-length: 3"}, 200, 0, 3},
        BlockCase{"LoneOtherLengthCounts", {"HTTP/1.1 200 OK", "X-Content-Length: 7"}, 200, 0, 7},
        BlockCase{"OtherTooLargeIgnoredBesideOwn",
                  {"HTTP/1.1 200 OK", std::string("X-Stored-Content-Length: ") + kHugeDigits, "Content-Length: 5"},
                  200, 0, 5},
        BlockCase{"LoneOtherTooLargeFails",
                  {"HTTP/1.1 200 OK", std::string("X-Stored-Content-Length: ") + kHugeDigits}, 200, 1, 0}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// Two rules meet here. Within the second response its own 400 displaces the 5000 of the other
// header; across responses the larger value stays, and that is 1000 against 400. If the 5000
// entered the comparison before it was displaced, the download would end up with a length that no
// Content-Length ever gave.
TEST_F(HeaderFixture, OwnLengthOfALaterResponseKeepsTheLargestOfTheDownload) {
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "Content-Length: 1000\r\n", "\r\n", "HTTP/1.1 206 Partial\r\n",
                             "X-Content-Length: 5000\r\n", "Content-Length: 400\r\n", "\r\n"})
        Feed(line);
    EXPECT_EQ(worker.contentLength.load(), 1000u);
    EXPECT_EQ(worker.rangeEnd.load(), 1000u);
}

// The same rule without a status line or an empty line between the two: the smaller 400 does not
// lower the 1000. The length of a part therefore cannot shrink that of the whole.
TEST_F(HeaderFixture, LengthKeepsTheLargestSeen) {
    Feed("Content-Length: 1000\r\n");
    Feed("Content-Length: 400\r\n");
    EXPECT_EQ(worker.contentLength.load(), 1000u);
    EXPECT_EQ(worker.rangeEnd.load(), 1000u);
}

// The code follows the latest status line, but `failed` is only ever raised by the callback. Code
// that wants to know whether the download is still good has to look at `failed`, not at httpCode.
TEST_F(HeaderFixture, FailedStaysSetAfterLaterSuccess) {
    Feed("HTTP/1.1 404 Not Found\r\n");
    Feed("HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(worker.httpCode.load(), 200);
    EXPECT_EQ(worker.failed.load(), 1);
}

// A disposition without a file name leaves the earlier name alone; only another name replaces it.
TEST_F(HeaderFixture, LaterDispositionReplacesEarlierName) {
    Feed("Content-Disposition: attachment; filename=\"one.txt\"\r\n");
    Feed("Content-Disposition: inline\r\n");
    EXPECT_EQ(worker.DispositionName(), "one.txt");
    Feed("Content-Disposition: attachment; filename=two.txt\r\n");
    EXPECT_EQ(worker.DispositionName(), "two.txt");
}

// Fills each header fact first, so that the zeros below show a reset and not merely values that
// were never set.
TEST_F(HeaderFixture, SetJobClearsHeaderFactsButNotStatus) {
    Feed("HTTP/1.1 500 Oops\r\n");
    Feed("Content-Disposition: attachment; filename=x.bin\r\n");
    Feed("Content-Length: 10\r\n");
    // Set by hand, as no request runs in this fixture. SetJob leaves it standing, so after a new
    // job is set the status still tells of the request before it.
    worker.status.store(CURL_TERMINATED);
    worker.SetJob("http://127.0.0.1/b", "r", "c");
    EXPECT_EQ(worker.httpCode.load(), 0);
    EXPECT_EQ(worker.failed.load(), 0);
    EXPECT_EQ(worker.DispositionName(), "");
    EXPECT_EQ(worker.contentLength.load(), 0u);
    EXPECT_EQ(worker.rangeEnd.load(), 0u);
    EXPECT_EQ(worker.status.load(), CURL_TERMINATED);
    EXPECT_EQ(worker.url, "http://127.0.0.1/b");
}

}  // namespace
