#pragma once
#include <string>

#include "base/UniqueFd.h"

// One server per queue journal: the server that restores and writes a
// journal holds an exclusive flock on a lock file beside it ("<journal>.lock",
// mode 0600) for as long as it keeps the journal. The journal itself is
// replaced by a rename on every change, so a lock on it would sit on a file
// that is gone after the first write; the lock file is never replaced nor
// removed. The kernel drops the lock when its holder dies.
class JournalLock {
public:
    enum class Outcome {
        Taken,        // this process keeps the journal now
        HeldByOther,  // another live process keeps it
        NoLockFile,   // the lock file could not be had (see error())
    };

    static std::string PathFor(const std::string& journalPath);

    // Takes the lock without waiting. A lock file that is no regular file
    // of ours (a link, a FIFO, another user's file) is never used.
    Outcome Take(const std::string& journalPath);
    bool held() const { return static_cast<bool>(fd_); }
    // Lets the next server have the journal (this one writes it no more).
    void Release() { fd_.reset(); }
    int error() const { return error_; }

private:
    TUniqueFd fd_;
    int error_ = 0;
};
