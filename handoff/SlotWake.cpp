#include "handoff/SlotWake.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace {

// The waiters' kinds, as futex bitsets: a wake names the kinds it wakes.
// Every waiter but a claimer sleeps with both bits (as a plain FUTEX_WAIT
// does), so the one-claimer wake may reach one of them instead, which then
// just looks again; a claimer also looks on its own time-out.
constexpr std::uint32_t kWatcherBit = 1;
constexpr std::uint32_t kClaimerBit = 2;

// Not FUTEX_PRIVATE_FLAG: the waiters are in other processes.
long Futex(std::int32_t* word, int op, std::int32_t value, const timespec* timeout, std::uint32_t bits) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, bits);
}

void Wake(std::int32_t* word, int count, std::uint32_t bits) {
    Futex(word, FUTEX_WAKE_BITSET, count, nullptr, bits);
}

WordWait Wait(std::int32_t* word, std::int32_t expected, unsigned timeoutMs, std::uint32_t bits) {
    // FUTEX_WAIT_BITSET's time-out is absolute, on the monotonic clock.
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    if (Futex(word, FUTEX_WAIT_BITSET, expected, &until, bits) == 0) return WordWait::Woken;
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

}  // namespace

void WakeWordWaiters(std::int32_t* word) {
    Wake(word, INT_MAX, kWatcherBit);
}

void WakeWordWaitersAndOneClaimer(std::int32_t* word) {
    Wake(word, INT_MAX, kWatcherBit);
    Wake(word, 1, kClaimerBit);
}

WordWait WaitWhileWordIs(std::int32_t* word, std::int32_t expected, unsigned timeoutMs) {
    return Wait(word, expected, timeoutMs, kWatcherBit | kClaimerBit);
}

WordWait WaitForFreeWord(std::int32_t* word, std::int32_t expected, unsigned timeoutMs) {
    return Wait(word, expected, timeoutMs, kClaimerBit);
}
