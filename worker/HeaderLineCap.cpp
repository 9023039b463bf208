/*
 * Splits a response's header lines into logged and hidden counts, which Flush resets.
 */
#include "worker/HeaderLineCap.h"

#include <string>

#include "worker/LogQueue.h"

bool THeaderLineCap::Take(bool startsResponse, std::uint64_t logTag) {
    if (startsResponse) Flush(logTag);
    if (lines_ < kMaxLoggedLines) {
        ++lines_;
        return true;
    }
    // Of 205 lines, 200 return true and Flush reports 5.
    ++hidden_;
    return false;
}

void THeaderLineCap::Flush(std::uint64_t logTag) {
    if (hidden_ > 0) LogLine(logTag, "... " + std::to_string(hidden_) + " more header lines");
    lines_ = 0;
    hidden_ = 0;
}
