#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

// A named shared-memory object private to the current user, with a lifetime
// tied to the processes that hold it.
//
// It is a file mapped shared in $XDG_RUNTIME_DIR when that folder is set
// and private to the user (owned by them, no access for others), where no
// other user can create or remove a name; else in /run/user/<uid> when that
// folder is the user's own in the same way (the variable may be unset, as
// under cron, while the desktop's processes use that folder); only without
// such a folder is it the POSIX object "/<name>-<uid>" in /dev/shm, whose
// names anyone may take.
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

    // Creates or opens the object of `size` bytes at ObjectPath(name) and
    // maps it. Returns false with error() set (an errno value) when no object
    // could be had. Returns true with view() null when the object was had
    // but could not be mapped; the object is then released at once. An
    // existing object that another user owns,
    // that others may read or write, or whose size differs is refused with
    // EACCES, and RefusalReason() then names its path and owner. When the
    // object was created now and lockByteIfCreated >= 0,
    // that byte is locked exclusively before any other process can see the
    // object.
    bool Open(const std::string& name, std::size_t size, int lockByteIfCreated = -1);

    void* view() const { return view_; }

    // Checks the object before an access through view(): true when it still
    // has its full size. A view that an earlier truncation damaged (see
    // TruncationGuard) is mapped anew once the object has its size again.
    // A truncation after this check cannot kill the process either; the
    // access then reads zeros and the next check fails.
    bool Usable();
    // Gives a truncated or extended object its size back (the bytes past
    // the cut come back as zeros) and remaps the view. True when usable.
    bool RestoreSize();
    bool created() const { return created_; }
    int error() const { return error_; }
    // Why an existing object was refused: its path and owner, or its mode.
    const std::string& RefusalReason() const { return refusal_; }

    // Exclusive lock on one user byte, without waiting. True when taken
    // (also when this holder has it already).
    bool TryLockByte(int byte);
    void UnlockByte(int byte);
    // True when some other holder has a lock on the byte.
    bool IsByteLockedByOther(int byte) const;

    // A process-owned (classic POSIX) lock on a user byte, which, unlike the
    // locks above, names its holder: ProcessHoldingByte gives another
    // process its pid. The kernel drops it when this process closes any
    // descriptor of the object, so it only names, it never excludes.
    void MarkByteWithProcess(int byte);
    void UnmarkByteWithProcess(int byte);
    // The pid of another process that marked the byte, or 0 (none, or one
    // this process cannot see).
    pid_t ProcessHoldingByte(int byte) const;

    // The POSIX object's name for `name` (per user), used without a
    // private runtime folder.
    static std::string SystemName(const std::string& name);
    // Where the object of `name` lives in the file system.
    static std::string ObjectPath(const std::string& name);
    // The runtime folder private to this user in which such objects live
    // ($XDG_RUNTIME_DIR, else /run/user/<uid>, as described above), or the
    // empty text when there is none and they are POSIX objects.
    static std::string PrivateRuntimeFolder();
    // Removes the object's name (the object lives on while it is mapped).
    static void Remove(const std::string& name);
    // False only when it is certain that nobody holds the object of `name`:
    // there is none, or no process has its holder lock. Creates nothing,
    // takes no lock and changes nothing, so a process that asks leaves the
    // object exactly as it found it. Anything it cannot tell (an object it
    // may not open) counts as held, so that Open decides and says why.
    static bool MayBeHeld(const std::string& name);

private:
    void Close();

    int fd_ = -1;
    void* view_ = nullptr;
    std::size_t size_ = 0;
    bool created_ = false;
    int error_ = 0;
    int guard_ = -1;  // TruncationGuard handle of the view
    std::string refusal_;
};
