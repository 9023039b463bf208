// The pure decisions of automatic retries: which failures may pass, the
// waits between tries (doubling from 5 s up to 5 minutes, a server's
// Retry-After taken instead), the row's words, and Retry-After itself.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "downloads/RetryPolicy.h"
#include "worker/RetryAfter.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Tables of inputs and expected results for four functions: MayPassOnRetry, RetryWait,
// RetryingText and RetryAfterSeconds. No download, server or real clock takes part; waits and the
// present time are passed in as values, so the results do not depend on when or where the tests
// run. The small builders start from default or known facts and change only what a case is about,
// which ties each verdict to that one fact.
TFailureFacts Status(std::int32_t code) {
    TFailureFacts f;
    f.httpCode = code;
    return f;
}

// A code of 0 leaves the facts without an HTTP status, as when the connection failed before any
// answer. Both can be set: a body cut short after a 200 has a good status and a failed transfer,
// and may still be retried.
TFailureFacts Curl(CURLcode result, std::int32_t code = 0) {
    TFailureFacts f;
    f.curlResult = result;
    f.httpCode = code;
    return f;
}

struct FailureCase {
    const char* what;
    TFailureFacts facts;
    bool mayPass;
};

class MayPassOnRetryTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MayPassOnRetryTest, SaysWhetherTheFailureMayPass) {
    EXPECT_EQ(MayPassOnRetry(GetParam().facts), GetParam().mayPass) << GetParam().what;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
TFailureFacts With(void (*set)(TFailureFacts&)) {
    TFailureFacts f = Status(503);  // the fact that decides wins over a status that would pass
    set(f);
    return f;
}

// Of the statuses, 408, 429 and those from 500 to 599 (both ends are tried) may pass; 301 and the
// other 4xx codes here may not. Of curl's results, broken or refused connections may pass, while
// an unresolved name, a refused certificate or too many redirects may not. Facts with nothing set
// give false, so an unknown failure is not retried.
INSTANTIATE_TEST_SUITE_P(
    Cases, MayPassOnRetryTest,
    ::testing::Values(FailureCase{"503", Status(503), true}, FailureCase{"500", Status(500), true},
                      FailureCase{"599", Status(599), true}, FailureCase{"408", Status(408), true},
                      FailureCase{"429", Status(429), true}, FailureCase{"404", Status(404), false},
                      FailureCase{"403 (an expired link)", Status(403), false},
                      FailureCase{"410", Status(410), false}, FailureCase{"416", Status(416), false},
                      FailureCase{"301 not followed", Status(301), false},
                      FailureCase{"connection refused", Curl(CURLE_COULDNT_CONNECT), true},
                      FailureCase{"time-out", Curl(CURLE_OPERATION_TIMEDOUT), true},
                      FailureCase{"connection reset", Curl(CURLE_RECV_ERROR), true},
                      FailureCase{"empty reply", Curl(CURLE_GOT_NOTHING), true},
                      FailureCase{"cut short after a 200", Curl(CURLE_PARTIAL_FILE, 200), true},
                      FailureCase{"a name that does not resolve", Curl(CURLE_COULDNT_RESOLVE_HOST), false},
                      FailureCase{"a certificate refused", Curl(CURLE_PEER_FAILED_VERIFICATION), false},
                      FailureCase{"too many redirects", Curl(CURLE_TOO_MANY_REDIRECTS), false},
                      FailureCase{"nothing known", TFailureFacts{}, false},
                      FailureCase{"no progress", With([](TFailureFacts& f) {
                                      // Wipes the 503 that With put in. That status alone would
                                      // give true, and the case would then say nothing about
                                      // noProgress.
                                      f = TFailureFacts{};
                                      f.noProgress = true;
                                  }),
                                  true},
                      FailureCase{"cancelled", With([](TFailureFacts& f) { f.cancelled = true; }), false},
                      FailureCase{"a full disk", With([](TFailureFacts& f) { f.noDiskSpace = true; }), false},
                      FailureCase{"a file error", With([](TFailureFacts& f) { f.fileError = EACCES; }),
                                  false},
                      FailureCase{"no folder", With([](TFailureFacts& f) { f.folderFailed = true; }), false},
                      FailureCase{"a length no file holds",
                                  With([](TFailureFacts& f) { f.lengthTooLarge = true; }), false}));

struct WaitCase {
    // The number of the try about to be made. It starts at 2, as the first try has no wait before
    // it.
    int nextTry;
    // No value means the server sent no Retry-After, so the doubling applies. 0 is a real value
    // and means no wait at all.
    std::optional<std::int64_t> retryAfter;
    milliseconds wait;
};

class RetryWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(RetryWaitTest, DoublesUpToFiveMinutesOrTakesRetryAfter) {
    const WaitCase& c = GetParam();
    EXPECT_EQ(RetryWait(c.nextTry, c.retryAfter), c.wait) << "try " << c.nextTry;
}

// Without Retry-After the wait is 5 s doubled once for each try after the second: try 5 waits 5 *
// 2 * 2 * 2 = 40 s, try 7 waits 160 s. Try 8 would come to 320 s and is held at 300, as is try 21,
// far beyond it. Retry-After replaces the doubling, so try 6 waits 1 s and not 80, but it is under
// the same limit: 3600 becomes 300.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryWaitTest,
    ::testing::Values(WaitCase{2, std::nullopt, seconds(5)}, WaitCase{3, std::nullopt, seconds(10)},
                      WaitCase{4, std::nullopt, seconds(20)}, WaitCase{5, std::nullopt, seconds(40)},
                      WaitCase{7, std::nullopt, seconds(160)}, WaitCase{8, std::nullopt, seconds(300)},
                      WaitCase{21, std::nullopt, seconds(300)}, WaitCase{2, 2, seconds(2)},
                      WaitCase{6, 1, seconds(1)}, WaitCase{2, 0, seconds(0)},
                      WaitCase{2, 3600, seconds(300)}));

// The third argument replaces the 5 s first wait; the doubling then goes on from it: 200, 400, 800
// ms.
TEST(RetryWait, AShorterFirstWaitKeepsTheDoubling) {
    EXPECT_EQ(RetryWait(2, std::nullopt, milliseconds(200)), milliseconds(200));
    EXPECT_EQ(RetryWait(3, std::nullopt, milliseconds(200)), milliseconds(400));
    EXPECT_EQ(RetryWait(4, std::nullopt, milliseconds(200)), milliseconds(800));
}

TEST(RetryingText, SaysTheWaitLeftAndTheTry) {
    EXPECT_EQ(RetryingText(seconds(20), 2, 5), "retrying in 0:20 (try 2 of 5)");
    // Part of a second is rounded up: 19001 ms reads 0:20, not 0:19, so a wait with some time left
    // does not yet show 0:00.
    EXPECT_EQ(RetryingText(milliseconds(19001), 3, 21), "retrying in 0:20 (try 3 of 21)");
    EXPECT_EQ(RetryingText(seconds(300), 9, 11), "retrying in 5:00 (try 9 of 11)");
    EXPECT_EQ(RetryingText(milliseconds(0), 2, 2), "retrying in 0:00 (try 2 of 2)");
}

struct RetryAfterCase {
    const char* line;
    // No value means the line gives no usable delay, which is different from 0, a delay that is
    // already over.
    std::optional<std::int64_t> seconds;
};

class RetryAfterTest : public ::testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfterTest, ReadsDelaySecondsAndHttpDates) {
    // 1994-11-06 08:49:37 UTC
    const std::time_t now = 784111777;
    // The time is passed in, so the dates in the table have fixed distances from it: 08:50:07 is
    // 30 s after 08:49:37.
    EXPECT_EQ(RetryAfterSeconds(GetParam().line, now), GetParam().seconds) << GetParam().line;
}

// The header's name is matched in any case and from the start of the line, so X-Retry-After is not
// taken. Blanks around the number are allowed, but a sign or trailing letters make the line
// unusable, and so does a number too large for 64 bits. A date already past gives 0 rather than a
// negative delay or no value.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAfterTest,
    ::testing::Values(RetryAfterCase{"Retry-After: 120\r\n", 120}, RetryAfterCase{"retry-after:7\r\n", 7},
                      RetryAfterCase{"RETRY-AFTER:   0 \r\n", 0},
                      RetryAfterCase{"Retry-After: Sun, 06 Nov 1994 08:50:07 GMT\r\n", 30},
                      RetryAfterCase{"Retry-After: Sun, 06 Nov 1994 08:00:00 GMT\r\n", 0},
                      RetryAfterCase{"Retry-After: -5\r\n", std::nullopt},
                      RetryAfterCase{"Retry-After: soon\r\n", std::nullopt},
                      RetryAfterCase{"Retry-After: 12abc\r\n", std::nullopt},
                      RetryAfterCase{"Retry-After: 99999999999999999999\r\n", std::nullopt},
                      RetryAfterCase{"X-Retry-After: 5\r\n", std::nullopt},
                      RetryAfterCase{"Content-Length: 5\r\n", std::nullopt}));

}  // namespace
