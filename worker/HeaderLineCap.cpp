#include "worker/HeaderLineCap.h"

#include <string>

#include "worker/LogQueue.h"

bool THeaderLineCap::Take(bool startsResponse) {
    if (startsResponse) Flush();
    if (lines_ < kMaxLoggedLines) {
        ++lines_;
        return true;
    }
    ++hidden_;
    return false;
}

void THeaderLineCap::Flush() {
    if (hidden_ > 0) LogLine("... " + std::to_string(hidden_) + " more header lines");
    lines_ = 0;
    hidden_ = 0;
}
