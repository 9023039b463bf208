#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "handoff/JobSlot.h"
#include "support/ProcessRunner.h"

// A Hopvane server started from a private installation on the offscreen
// platform, and a holder of its slot to watch the slot's state.
class ServerProcess {
public:
    explicit ServerProcess(const PrivateInstall& install, const std::vector<std::string>& args = {});
    // Another executable (an installed copy) on `install`'s slot, with `env`.
    ServerProcess(const PrivateInstall& install, const std::string& exe,
                  const std::map<std::string, std::string>& env, const std::vector<std::string>& args = {});

    // Waits until the window has been shown and frees the slot for clients.
    bool WaitServing(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    ChildProcess& process() { return *process_; }

private:
    const PrivateInstall& install_;
    std::unique_ptr<ChildProcess> process_;
    JobSlot slot_;
    bool slotOpen_ = false;
};

// Waits until the slot object of `install` exists with its full size, so
// that opening it can never make the opener its creator.
bool WaitSlotCreated(const PrivateInstall& install, std::chrono::milliseconds timeout);

// Writes a settings file beside the private executable.
void WriteSettings(const PrivateInstall& install, const std::string& lastFolder);

// True when the file holds exactly `length` bytes of the test body (of
// that version, TestRoute::version).
bool HoldsTestBody(const std::string& path, std::uint64_t length, std::uint64_t version = 0);
