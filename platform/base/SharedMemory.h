#pragma once
#include <cstddef>
#include <string>

// A named shared-memory object private to the current user, with a lifetime
// tied to the processes that hold it.
//
// POSIX objects outlive their processes, so every holder keeps a shared
// lock on byte 0 of the object for as long as it holds it, and a process
// that opens the object while no other holder exists (even after holders
// were killed) zero-fills it and counts as its creator. Openers serialise
// on a short exclusive guard lock (byte 1), so two processes starting at the
// same moment never both count as creator. Locks are open-file-description
// locks: the kernel drops them when the holder dies.
//
// Bytes from kFirstUserLockByte up are free for the caller's own locks,
// which behave the same way (per holder, dropped on death).
class NamedSharedMemory {
public:
    static constexpr int kFirstUserLockByte = 2;

    NamedSharedMemory() = default;
    ~NamedSharedMemory();
    NamedSharedMemory(const NamedSharedMemory&) = delete;
    NamedSharedMemory& operator=(const NamedSharedMemory&) = delete;

    // Creates or opens the object "/<name>-<uid>" of `size` bytes and maps
    // it. Returns false with error() set (an errno value) when no object
    // could be had. Returns true with view() null when the object was had
    // but could not be mapped; the object is then released at once. An
    // existing object that another user owns,
    // that others may read or write, or whose size differs is refused with
    // EACCES. When the object was created now and lockByteIfCreated >= 0,
    // that byte is locked exclusively before any other process can see the
    // object.
    bool Open(const std::string& name, std::size_t size, int lockByteIfCreated = -1);

    void* view() const { return view_; }
    bool created() const { return created_; }
    int error() const { return error_; }

    // Exclusive lock on one user byte, without waiting. True when taken
    // (also when this holder has it already).
    bool TryLockByte(int byte);
    void UnlockByte(int byte);
    // True when some other holder has a lock on the byte.
    bool IsByteLockedByOther(int byte) const;

    // The object's system name for `name` (per user).
    static std::string SystemName(const std::string& name);

private:
    void Close();

    int fd_ = -1;
    void* view_ = nullptr;
    std::size_t size_ = 0;
    bool created_ = false;
    int error_ = 0;
};
