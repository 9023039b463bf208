/*
 * Starts a server as a child process and tells a test when it can take jobs. WaitServing first
 * waits for the slot object at full size, then opens it as a mere watcher and polls its state. The
 * free functions write settings to be read at a start and check a download after it.
 */
#include "ServerProcess.h"

#include <filesystem>
#include <fstream>

#include "base/SharedMemory.h"
#include "handoff/JobRecord.h"
#include "http/TestBody.h"

namespace fs = std::filesystem;

bool WaitSlotCreated(const PrivateInstall& install, std::chrono::milliseconds timeout) {
    const std::string path = NamedSharedMemory::ObjectPath(install.slotName());
    return WaitUntil(
        [&] {
            std::error_code ec;
            return fs::file_size(path, ec) == sizeof(JobRecord) && !ec;
        },
        timeout);
}

// Keeps a reference: `install` must outlive this object, as WaitServing reads its slot name later.
ServerProcess::ServerProcess(const PrivateInstall& install, const std::vector<std::string>& args)
    : install_(install), process_(std::make_unique<ChildProcess>(install.exe(), args, install.Env())) {}

ServerProcess::ServerProcess(const PrivateInstall& install, const std::string& exe,
                             const std::map<std::string, std::string>& env, const std::vector<std::string>& args)
    : install_(install), process_(std::make_unique<ChildProcess>(exe, args, env)) {}

bool ServerProcess::WaitServing(std::chrono::milliseconds timeout) {
    if (!slotOpen_) {
        if (!WaitSlotCreated(install_, timeout)) return false;
        slotOpen_ = slot_.Open(install_.slotName()) && slot_.view() && !slot_.created();
        if (!slotOpen_) return false;
    }
    // This wait starts its own timeout, so a first call can take about twice the given time.
    return WaitUntil([this] { return slot_.LoadState() == SLOT_FREE && slot_.ServerAlive(); }, timeout);
}

void WriteSettings(const PrivateInstall& install, const std::string& lastFolder) {
    std::ofstream(install.dir() + "/hopvane.ini") << "[config]\nlastfolder=" << lastFolder << "\n";
}

bool HoldsTestBody(const std::string& path, std::uint64_t length, std::uint64_t version) {
    const std::string bytes = ReadFile(path);
    // The length is compared too, so a half-written file with the right bytes so far is still
    // false; that lets tests poll this during a download.
    return bytes.size() == length &&
           !TestBody::FirstMismatch(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), version);
}
