/*
 * Carries a signal from its handler to the event loop through a pipe: OnSignal writes one byte,
 * the notifier sees the read end become readable, and Drain passes each number to the callback.
 * The handler finds the pipe through a file-wide descriptor, as it gets no object.
 */
#include "window/SignalBridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the installed bridge's pipe, for the handler.
std::atomic<int> bridgeWriteFd{-1};

extern "C" void OnSignal(int signal) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const int fd = bridgeWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // Non-blocking: a full pipe already holds a wake-up.
        [[maybe_unused]] ssize_t n = write(fd, &number, 1);
    }
    errno = saved;
}

}  // namespace

SignalBridge::SignalBridge(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    int fds[2];
    // readFd_ stays -1, so the destructor leaves the handlers alone.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readFd_ = fds[0];
    writeFd_ = fds[1];
    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
    // Set before the handlers go in, so the first signal already finds the pipe.
    bridgeWriteFd.store(writeFd_);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed_ = true;
    for (int i = 0; i < 3; ++i)
        if (sigaction(kSignals[i], &action, &previous_[i]) != 0) installed_ = false;
}

SignalBridge::~SignalBridge() {
    if (readFd_ < 0) return;
    // Handlers go back before the descriptors close, so no later signal writes to a closed one.
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    bridgeWriteFd.store(-1);
    notifier_.reset();
    close(readFd_);
    close(writeFd_);
}

void SignalBridge::Drain() {
    unsigned char numbers[16];
    ssize_t n;
    // Reads until the non-blocking pipe is empty.
    while ((n = read(readFd_, numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            if (onSignal_) onSignal_(numbers[i]);
    }
}
