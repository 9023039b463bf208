#pragma once
#include <sys/types.h>

#include <string>

// Where dbus-daemon is expected (scripts/install-deps.sh installs it).
inline constexpr const char* kDbusDaemonExe = "/usr/bin/dbus-daemon";

// A private session bus: `dbus-daemon --session --nofork --print-address`
// started by the test, its address read from its first line of output. The
// daemon ends with this object (and with the test process, should that die
// first), so no test ever meets the user's own session bus.
class SessionBusDaemon {
public:
    SessionBusDaemon();
    ~SessionBusDaemon();
    SessionBusDaemon(const SessionBusDaemon&) = delete;
    SessionBusDaemon& operator=(const SessionBusDaemon&) = delete;

    // Empty when the daemon could not be started.
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};
