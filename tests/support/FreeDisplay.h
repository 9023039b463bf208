#pragma once
#include <string>

#include "base/UniqueFd.h"

// An X display number that no X server serves, reserved for as long as
// this object lives: its lock file /tmp/.X<n>-lock (which X servers honour)
// holds our pid, and its abstract socket is bound without listening, so a
// client that tries the display is refused at once. Two test runs on one
// machine never get the same number.
class FreeDisplay {
public:
    FreeDisplay();
    ~FreeDisplay();
    FreeDisplay(const FreeDisplay&) = delete;
    FreeDisplay& operator=(const FreeDisplay&) = delete;

    bool ok() const { return number_ >= 0; }
    // ":<n>", the value for DISPLAY.
    std::string name() const { return ":" + std::to_string(number_); }

private:
    bool TryReserve(int n);

    int number_ = -1;
    std::string lockPath_;
    TUniqueFd socket_;
};
