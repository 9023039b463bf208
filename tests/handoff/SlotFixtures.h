#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "handoff/JobSlot.h"

// Shared pieces of the slot tests.

// A slot name no other test uses; its object is removed at destruction.
class ScopedSlotName {
public:
    ScopedSlotName();
    ~ScopedSlotName();
    ScopedSlotName(const ScopedSlotName&) = delete;
    ScopedSlotName& operator=(const ScopedSlotName&) = delete;
    const std::string& name() const { return name_; }
    // Where the slot object of this name lives (see NamedSharedMemory).
    std::string path() const { return NamedSharedMemory::ObjectPath(name_); }

private:
    std::string name_;
};

// Sets $XDG_RUNTIME_DIR for this process (and the children it starts) to a
// fresh folder of the given mode, or unsets it when mode is 0; puts the old
// value back and removes the folder at destruction. The user's folder under
// /run/user is replaced by one in userBase(), absent unless `userMode` is
// given: the machine's own never decides where a test's slot lives.
class RuntimeDirScope {
public:
    explicit RuntimeDirScope(unsigned mode, unsigned userMode = 0);
    ~RuntimeDirScope();
    RuntimeDirScope(const RuntimeDirScope&) = delete;
    RuntimeDirScope& operator=(const RuntimeDirScope&) = delete;
    const std::string& dir() const { return dir_; }
    // The stand-in for /run/user, and this user's folder in it.
    const std::string& userBase() const { return userBase_; }
    std::string userDir() const;

private:
    std::string dir_;
    std::string old_;
    bool hadOld_ = false;
    std::string userBase_;
    std::string oldBase_;
    bool hadOldBase_ = false;
};

// Opens its own hold on the slot: a JobSlot of its own has its own open
// file description, so it behaves as another process would.
std::unique_ptr<JobSlot> OpenSlot(const std::string& name);

// Plays the server in the test process: creates the slot, holds the
// server role and frees the slot, as a server's window does at show.
class InProcessServer {
public:
    explicit InProcessServer(const std::string& name);
    JobSlot& slot() { return *slot_; }
    bool ok() const { return ok_; }
    // One intake; true and *out filled when a job was posted.
    bool TakeOne(JobRecord* out) { return slot_->Intake(out); }
    // Takes jobs in until `count` have arrived or `timeout` has passed.
    std::vector<JobRecord> TakeIn(std::size_t count, std::chrono::milliseconds timeout);

private:
    std::unique_ptr<JobSlot> slot_;
    bool ok_ = false;
};

// Creates the object of a slot's name as someone else might have left it:
// `size` bytes, the first bytes of its text set to `marker`, then `mode`
// and, when uid >= 0, the owner changed. Returns false with a reason.
bool PlantObject(const std::string& path, std::size_t size, const std::string& marker, unsigned mode,
                 int uid, std::string* why);
// True when some process holds the slot (its shared lock on byte 0), seen
// without becoming a holder. The kernel drops a killed holder's lock a
// moment after the process has been reaped, so tests wait on this.
bool SlotHasHolder(const std::string& path);
// The first bytes of the object, read without becoming one of its holders.
std::string PeekObject(const std::string& path, std::size_t n);

// True when every byte of the record is zero.
bool AllZero(const JobRecord& r);

// True when every byte of the field from its text's end on is zero.
template <std::size_t N>
bool ZeroFilledPastText(const char (&field)[N]) {
    std::size_t n = strnlen(field, N);
    for (std::size_t i = n; i < N; ++i)
        if (field[i] != 0) return false;
    return true;
}
