/*
 * Turns what is known about a failed download into one short phrase for the user. FailureWords
 * tests the facts in a fixed order and returns at the first that holds, passing an HTTP code to
 * HttpStatusWords, which searches a constant table, and a libcurl result to ConnectionWords, which
 * groups codes by kind. NoteFileError belongs to an earlier moment: it sorts an errno into the
 * fields that FailureWords later reads. Nothing is remembered between calls.
 */
#include "downloads/FailureWords.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>

#include "downloads/SequencerState.h"

namespace {

struct Phrase {
    std::int32_t code;
    const char* text;
};

// RFC 9110 section 15, with the few others that servers send often.
constexpr Phrase kPhrases[] = {
    {207, "Multi-Status"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"},
    {511, "Network Authentication Required"},
};

// libcurl's results in words of what happened, by kind.
std::string ConnectionWords(std::int32_t result) {
    // A result without a case of its own reaches the default and is shown by number, so a code
    // that a later libcurl adds still gives a usable message: 22 becomes "the transfer failed
    // (libcurl error 22)".
    switch (static_cast<CURLcode>(result)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return "the server's name was not found";
        case CURLE_COULDNT_CONNECT: return "the server could not be reached";
        case CURLE_OPERATION_TIMEDOUT: return "the server stopped answering";
        case CURLE_PEER_FAILED_VERIFICATION: return "the server's certificate was not accepted";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return "the secure connection failed";
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING: return "the connection was cut";
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING: return "the server's answer could not be read";
        case CURLE_TOO_MANY_REDIRECTS: return "too many redirects";
        case CURLE_URL_MALFORMAT: return "the URL is not valid";
        case CURLE_UNSUPPORTED_PROTOCOL: return "the URL's scheme is not supported";
        case CURLE_WRITE_ERROR: return "the body could not be stored";
        case CURLE_ABORTED_BY_CALLBACK: return "stopped";
        case CURLE_OUT_OF_MEMORY: return "out of memory";
        default: return "the transfer failed (libcurl error " + std::to_string(result) + ")";
    }
}

}  // namespace

void NoteFileError(TFailureFacts& facts, int error) {
    // An error of 0 changes nothing, so a result can be passed in unchecked. Neither branch clears
    // an earlier fact: ENOSPC followed by EIO leaves both fields set, and FailureWords then speaks
    // of the disk space, which it tests first.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        facts.noDiskSpace = true;
    else if (error != 0)
        facts.fileError = error;
}

std::string HttpStatusWords(std::int32_t code) {
    // A plain search from the front, so the table's order does not matter to the result.
    for (const Phrase& p : kPhrases) {
        if (p.code == code) return "HTTP " + std::to_string(code) + " " + p.text;
    }
    return "HTTP " + std::to_string(code);
}

std::string FailureWords(const TFailureFacts& f) {
    if (f.cancelled) return "cancelled";
    if (f.noDiskSpace) return "not enough disk space";
    if (f.folderFailed) return "the folder could not be created";
    // The text is copied into the returned string at once, because a later strerror call may
    // overwrite the buffer it points to.
    if (f.fileError != 0) return std::string("the file could not be written: ") + std::strerror(f.fileError);
    if (f.publishFailed) return "the finished file could not be put in place";
    if (f.misfitBytes) return "the server sent bytes that do not fit";
    if (f.lengthTooLarge) return "the server announced a length too large for a file";
    // 206 is the normal answer to a range request, so codes up to it are no cause of failure and
    // fall through to the tests below: a 206 whose connection was cut is told as the cut, while a
    // 404 is told as the 404 even if curlResult is set too.
    if (f.httpCode > 206) return HttpStatusWords(f.httpCode);
    // Tested before curlResult, which describes just the last request and would hide that several
    // tries were made.
    if (f.noProgress) return "no progress after " + std::to_string(kMaxIdleRequests) + " tries";
    if (f.curlResult != 0) return ConnectionWords(f.curlResult);
    return "failed";
}
