#pragma once
#include <sys/types.h>

#include <string>

// A private X server (Xvfb) for tests that need a real display. Xvfb picks
// a free display number itself (-displayfd), so parallel runs never meet.
// Stopped at destruction.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // False when Xvfb is not installed or did not come up; `why` says which.
    bool ok() const { return !display_.empty(); }
    const std::string& why() const { return why_; }
    // ":<n>", the value for DISPLAY.
    const std::string& display() const { return display_; }

    static constexpr const char* kExecutable = "/usr/bin/Xvfb";

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string why_;
};
