#include "handoff/SlotWake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

namespace {

// Not FUTEX_PRIVATE_FLAG: the waiters are in other processes.
long Futex(std::int32_t* word, int op, std::int32_t value, const timespec* timeout) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

void WakeWordWaiters(std::int32_t* word) {
    Futex(word, FUTEX_WAKE, INT_MAX, nullptr);
}

void RingForOne(std::int32_t* bell) {
    Futex(bell, FUTEX_WAKE, 1, nullptr);
}

WordWait WaitForRing(std::int32_t* bell, unsigned timeoutMs) {
    // A word of the shared page: read whole, as other processes store it.
    return WaitWhileWordIs(bell, std::atomic_ref<std::int32_t>(*bell).load(std::memory_order_relaxed), timeoutMs);
}

WordWait WaitWhileWordIs(std::int32_t* word, std::int32_t expected, unsigned timeoutMs) {
    // A relative time-out: FUTEX_WAIT measures it on the monotonic clock.
    const timespec timeout{static_cast<time_t>(timeoutMs / 1000),
                           static_cast<long>(timeoutMs % 1000) * 1000000L};
    if (Futex(word, FUTEX_WAIT, expected, &timeout) == 0) return WordWait::Woken;
    switch (errno) {
        case EAGAIN:
            return WordWait::Changed;
        case ETIMEDOUT:
        case EINTR:
            return WordWait::TimedOut;
        default:
            return WordWait::Failed;
    }
}
