#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "downloads/FailureWords.h"

// Whether a failed try of a download is tried again, and after how long.
// Pure functions of what is known of the failure.

// The most tries the "retries" setting allows after the first.
constexpr int kMostRetries = 20;

// The wait before the second try; each later one waits twice as long as
// the one before, up to kLongestRetryWait.
constexpr std::chrono::milliseconds kFirstRetryWait{5000};
// Five minutes: long enough for a server's restart or a line's return,
// short enough that a download left alone still finishes the same evening.
constexpr std::chrono::milliseconds kLongestRetryWait{5 * 60 * 1000};

// What the list's downloads are allowed: tries after the first (the
// "retries" setting, 0: none, a failure ends the download at once) and
// the wait before the second try.
struct TRetrySettings {
    int retries = 0;
    std::chrono::milliseconds firstWait = kFirstRetryWait;
};

// kFirstRetryWait, or the wait HOPVANE_TEST_RETRY_WAIT_MS names: a testing
// aid that shortens the whole schedule (each wait still doubles the one
// before). Read only when set; unset in normal use.
std::chrono::milliseconds FirstRetryWaitSetting();

// True for a failure that may pass by itself: the connection could not be
// made or broke, a time-out, no progress, or an HTTP 408, 429 or 5xx. A
// cancel, any other status (4xx, a redirect not followed), a full disk or
// another file error, a name that did not resolve, a certificate refused,
// a length that no file holds, too many redirects: false, they fail at once.
bool MayPassOnRetry(const TFailureFacts& facts);

// The wait before try `nextTry` (2 for the first retry): `first`, doubled
// for each try after the second, at most kLongestRetryWait. A server's
// Retry-After (seconds; nullopt: none) is taken instead, within the same
// bound.
std::chrono::milliseconds RetryWait(int nextTry, std::optional<std::int64_t> retryAfterSeconds,
                                    std::chrono::milliseconds first = kFirstRetryWait);

// "retrying in 0:20 (try 2 of 5)": the row's state while a download waits
// for its next try; `left` is rounded up to the second.
std::string RetryingText(std::chrono::milliseconds left, int nextTry, int tries);
