#pragma once
#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a call on the GUI thread's event
// loop, so a signal closes the window the way the user would. The handler
// only writes the signal's number into a pipe (async-signal-safe); the
// event loop reads it and calls onSignal. One bridge at a time; the
// destructor puts the previous handlers back.
class SignalBridge {
public:
    explicit SignalBridge(std::function<void(int signal)> onSignal);
    ~SignalBridge();
    SignalBridge(const SignalBridge&) = delete;
    SignalBridge& operator=(const SignalBridge&) = delete;

    // False when the pipe or a handler could not be set up.
    bool Installed() const { return installed_; }

private:
    void Drain();

    std::function<void(int)> onSignal_;
    int readFd_ = -1;
    int writeFd_ = -1;
    bool installed_ = false;
    struct sigaction previous_[3]{};
    std::unique_ptr<QSocketNotifier> notifier_;
};
