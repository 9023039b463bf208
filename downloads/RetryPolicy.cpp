#include "downloads/RetryPolicy.h"

#include <curl/curl.h>

#include <cstdlib>
#include <string>

namespace {

// libcurl's results of a connection that could not be made or did not
// last: they may pass. Any other result (a name not resolved, a
// certificate refused, a write that failed) will not.
bool ConnectionMayPass(std::int32_t result) {
    switch (static_cast<CURLcode>(result)) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            return true;
        default:
            return false;
    }
}

bool StatusMayPass(std::int32_t code) {
    return code == 408 || code == 429 || (code >= 500 && code <= 599);
}

std::string TwoDigits(std::int64_t n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

}  // namespace

bool MayPassOnRetry(const TFailureFacts& facts) {
    if (facts.cancelled || facts.noDiskSpace || facts.folderFailed || facts.fileError != 0 ||
        facts.publishFailed || facts.lengthTooLarge)
        return false;
    // The rule of one try: requests in a row without progress. A server
    // that is down for a while, or a line that dropped, comes back.
    if (facts.noProgress) return true;
    // A status the server gave: only those that say "later" may pass.
    if (facts.httpCode > 206) return StatusMayPass(facts.httpCode);
    return facts.curlResult != CURLE_OK && ConnectionMayPass(facts.curlResult);
}

std::chrono::milliseconds RetryWait(int nextTry, std::optional<std::int64_t> retryAfterSeconds,
                                    std::chrono::milliseconds first) {
    if (retryAfterSeconds && *retryAfterSeconds >= 0) {
        const std::int64_t longest = kLongestRetryWait.count() / 1000;
        return std::chrono::seconds(*retryAfterSeconds < longest ? *retryAfterSeconds : longest);
    }
    std::chrono::milliseconds wait = first;
    for (int n = 2; n < nextTry && wait < kLongestRetryWait; ++n) wait *= 2;
    return wait < kLongestRetryWait ? wait : kLongestRetryWait;
}

std::string RetryingText(std::chrono::milliseconds left, int nextTry, int tries) {
    const std::int64_t ms = left.count() < 0 ? 0 : left.count();
    const std::int64_t seconds = (ms + 999) / 1000;
    return "retrying in " + std::to_string(seconds / 60) + ":" + TwoDigits(seconds % 60) + " (try " +
           std::to_string(nextTry) + " of " + std::to_string(tries) + ")";
}

std::chrono::milliseconds FirstRetryWaitSetting() {
    const char* aid = std::getenv("HOPVANE_TEST_RETRY_WAIT_MS");
    if (!aid || !*aid) return kFirstRetryWait;
    char* end = nullptr;
    const long ms = std::strtol(aid, &end, 10);
    return *end == '\0' && ms > 0 && ms <= kFirstRetryWait.count() ? std::chrono::milliseconds(ms)
                                                                   : kFirstRetryWait;
}
