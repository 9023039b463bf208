#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

// The per-user folder through which a server tells waiting clients how
// their jobs stand ("hopvane --wait"): "<slot name>.status" in the private
// runtime folder beside the slot, else "/dev/shm/<slot name>.status-<uid>".
// It is this user's, mode 0700, and its files are 0600. Every file is
// reached through the folder's descriptor, never through a symbolic link,
// so nobody can point one of its names somewhere else. No display and no
// session bus are needed: a cron job or a shell over SSH finds it too.
class StatusFolder {
public:
    // The server holds the lock on this file for its life.
    static constexpr const char* kServerLock = "server";
    // A waiting client's files: "<stem>.lock", whose lock it holds while it
    // waits, its request "<stem>.wait" and the server's "<stem>.state".
    static constexpr const char* kLockSuffix = ".lock";
    static constexpr const char* kRequestSuffix = ".wait";
    static constexpr const char* kStateSuffix = ".state";

    // Opens the folder of `slotName`, creating it when missing. False, with
    // why(), when that name holds anything other than a folder of this
    // user's that only they can enter (a link, another user's folder, one
    // others may enter), or when the folder cannot be made.
    bool Open(const std::string& slotName);
    // Where the folder of `slotName` is, whether or not it exists.
    static std::string PathFor(const std::string& slotName);
    bool IsOpen() const { return static_cast<bool>(dir_); }
    const std::string& path() const { return path_; }
    const std::string& why() const { return why_; }

    // Puts `text` under `name` whole: written to a temporary file that is
    // then renamed over it, so a reader sees the old text or the new one,
    // never a part. Not synced: the folder lives in memory and only matters
    // while its processes do.
    bool Write(const std::string& name, const std::string& text) const;
    // The text of `name` when it is a regular file of this user's.
    std::optional<std::string> Read(const std::string& name) const;
    void Remove(const std::string& name) const;
    // The names in the folder that end in `suffix`.
    std::vector<std::string> Names(const std::string& suffix) const;

    // An exclusive lock on the file `name` (made when missing), held for
    // the life of the returned descriptor and dropped by the kernel when
    // its holder dies; an empty descriptor when another holds it.
    TUniqueFd HoldLock(const std::string& name) const;
    // True when someone holds the lock on the file `name`.
    bool IsLocked(const std::string& name) const;

private:
    TUniqueFd dir_;
    std::string path_;
    std::string why_;
};
