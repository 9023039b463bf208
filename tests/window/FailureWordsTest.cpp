// The words a failed download is shown with, from what is known of it.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "downloads/FailureWords.h"

namespace {

// One set of facts and the exact words for it. The name also serves as the test's name, so it has
// to be unique and free of spaces.
struct WordsCase {
    const char* name;
    TFailureFacts facts;
    std::string words;
};

void PrintTo(const WordsCase& c, std::ostream* os) {
    *os << c.name;
}

// Lets a row name just the facts that matter to it, the rest keeping their defaults. The parameter
// is a plain function pointer, so the lambdas passed in cannot capture anything.
TFailureFacts Facts(void (*set)(TFailureFacts&)) {
    TFailureFacts f;
    set(f);
    return f;
}

class FailureWordsOf : public ::testing::TestWithParam<WordsCase> {};

TEST_P(FailureWordsOf, NameTheCause) {
    const std::string words = FailureWords(GetParam().facts);
    EXPECT_EQ(words, GetParam().words);
    // Never libcurl's own text for its result.
    if (GetParam().facts.curlResult != 0) {
        // The facts carry the result as a number, which has to be cast back to libcurl's enum. A
        // result of 0 is CURLE_OK, for which there is no error text to rule out.
        const char* curlText = curl_easy_strerror(static_cast<CURLcode>(GetParam().facts.curlResult));
        // A search and not a comparison, so libcurl's text is also caught when it is wrapped in
        // other words.
        EXPECT_EQ(words.find(curlText), std::string::npos) << curlText;
    }
}

// Rows with one fact pin its wording; rows with several pin which fact wins, so the order of the
// checks in FailureWords matters as much as their texts. A result without words of its own falls
// back to its number: CURLE_FTP_WEIRD_PASV_REPLY is 13 and shows as "libcurl error 13".
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureWordsOf,
    ::testing::Values(
        WordsCase{"NothingKnown", {}, "failed"},
        WordsCase{"NotFound", Facts([](TFailureFacts& f) { f.httpCode = 404; }), "HTTP 404 Not Found"},
        WordsCase{"ServerError", Facts([](TFailureFacts& f) { f.httpCode = 503; }), "HTTP 503 Service Unavailable"},
        WordsCase{"CodeWithoutAPhrase", Facts([](TFailureFacts& f) { f.httpCode = 599; }), "HTTP 599"},
        WordsCase{"SuccessCodeIsNoCause", Facts([](TFailureFacts& f) { f.httpCode = 206; }), "failed"},
        // A body refused for its range ends its request with libcurl's
        // write error: the words say what the server did.
        WordsCase{"MisfitBytes",
                  Facts([](TFailureFacts& f) {
                      f.misfitBytes = true;
                      // Both this and the write error have words of their own in other rows, and
                      // the misfit has to win over them. The 206 is a success code and names no
                      // cause.
                      f.noProgress = true;
                      f.httpCode = 206;
                      f.curlResult = CURLE_WRITE_ERROR;
                  }),
                  "the server sent bytes that do not fit"},
        WordsCase{"CancelledWinsOverTheAbort",
                  Facts([](TFailureFacts& f) {
                      // Cancelling makes libcurl report an abort, which must not be shown as a
                      // failed transfer.
                      f.cancelled = true;
                      f.curlResult = CURLE_ABORTED_BY_CALLBACK;
                  }),
                  "cancelled"},
        WordsCase{"FullDiskOnWrite",
                  Facts([](TFailureFacts& f) {
                      // The write error alone would read "the body could not be stored"; the known
                      // cause replaces it.
                      f.noDiskSpace = true;
                      f.curlResult = CURLE_WRITE_ERROR;
                  }),
                  "not enough disk space"},
        WordsCase{"OtherWriteError",
                  Facts([](TFailureFacts& f) {
                      // The expected text is built with strerror when the table is made, because
                      // the system's wording for EIO differs between platforms.
                      f.fileError = EIO;
                      f.curlResult = CURLE_WRITE_ERROR;
                  }),
                  std::string("the file could not be written: ") + std::strerror(EIO)},
        WordsCase{"NotPublished", Facts([](TFailureFacts& f) { f.publishFailed = true; }),
                  "the finished file could not be put in place"},
        WordsCase{"NoFolder", Facts([](TFailureFacts& f) { f.folderFailed = true; }), "the folder could not be created"},
        WordsCase{"LengthTooLarge", Facts([](TFailureFacts& f) { f.lengthTooLarge = true; f.httpCode = 200; }),
                  "the server announced a length too large for a file"},
        WordsCase{"GivenUpAfterTimeOuts",
                  Facts([](TFailureFacts& f) {
                      // The time-out alone means "the server stopped answering". Once the tries
                      // are used up, the giving up is reported instead of the last result.
                      f.noProgress = true;
                      f.curlResult = CURLE_OPERATION_TIMEDOUT;
                  }),
                  "no progress after 10 tries"},
        WordsCase{"HttpErrorWinsOverNoProgress",
                  Facts([](TFailureFacts& f) {
                      // The server's own answer explains more than the number of tries, so 416
                      // comes first here. In the misfit row noProgress stands beside a 206, which
                      // is no error.
                      f.noProgress = true;
                      f.httpCode = 416;
                  }),
                  "HTTP 416 Range Not Satisfiable"},
        WordsCase{"UnknownHost", Facts([](TFailureFacts& f) { f.curlResult = CURLE_COULDNT_RESOLVE_HOST; }),
                  "the server's name was not found"},
        WordsCase{"Refused", Facts([](TFailureFacts& f) { f.curlResult = CURLE_COULDNT_CONNECT; }),
                  "the server could not be reached"},
        WordsCase{"Stalled", Facts([](TFailureFacts& f) { f.curlResult = CURLE_OPERATION_TIMEDOUT; }),
                  "the server stopped answering"},
        WordsCase{"BadCertificate", Facts([](TFailureFacts& f) { f.curlResult = CURLE_PEER_FAILED_VERIFICATION; }),
                  "the server's certificate was not accepted"},
        WordsCase{"CutConnection", Facts([](TFailureFacts& f) { f.curlResult = CURLE_PARTIAL_FILE; }),
                  "the connection was cut"},
        WordsCase{"WriteErrorWithoutACause", Facts([](TFailureFacts& f) { f.curlResult = CURLE_WRITE_ERROR; }),
                  "the body could not be stored"},
        WordsCase{"UnlistedResult", Facts([](TFailureFacts& f) { f.curlResult = CURLE_FTP_WEIRD_PASV_REPLY; }),
                  "the transfer failed (libcurl error 13)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
