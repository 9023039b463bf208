#include "base/EventFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

TEventFd::TEventFd() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TEventFd::~TEventFd() {
    if (fd_ >= 0) close(fd_);
}

void TEventFd::Signal() {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    // EAGAIN only when the counter is at its maximum: it is readable anyway.
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool TEventFd::Clear() {
    if (fd_ < 0) return false;
    std::uint64_t count = 0;
    ssize_t n;
    while ((n = read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof count) && count > 0;
}
