#pragma once
#include <string>
#include <string_view>
#include <vector>

// Replaces the file at `path` by `data` so that the old contents stay whole
// whatever fails: the bytes go to a new temporary file in the same folder
// (mode `mode`, by default 0600: most of these files hold URLs, whose query
// may carry a token; a file others must read asks for 0644), every
// write, the fsync and the close are checked, the temporary file is renamed
// over `path` and the folder is synced. A symbolic link at `path` is
// followed, so the file it names is the one replaced.
//
// When an earlier call of this process replaced the same file with the same
// bytes and the file has not changed since (same inode, size, mode and ctime),
// nothing is written: the bytes are already on disk, synced.
//
// False, with `path` untouched and no temporary file left behind, when any
// step fails, or when `path` names something other than a regular file or a
// file that is marked read-only (no write permission bit at all: the user's
// "leave this alone" holds for every account, root's included).
bool ReplaceFileDurably(const std::string& path, std::string_view data, unsigned mode = 0600);

// For a file whose readers ignore a torn tail (a log of length-prefixed
// records): when `data` extends what this process's last durable replace
// or extension of `path` left there, and the file is untouched since, only
// the new bytes are appended and synced, at the cost of one data sync
// instead of a new file, its sync, a rename and a folder sync. Else, or
// when the append fails (it is then cut back to the old bytes), the file is
// replaced as ReplaceFileDurably does. Durable when it returns true, inside
// a FolderSyncBatch too when it appended.
bool ReplaceOrExtendFileDurably(const std::string& path, std::string_view data, unsigned mode = 0600);

// Removes the temporary files that replaces of `path` left behind when the
// process died before its rename: regular files of this user beside the
// file (beside the file a link at `path` leads to, too) whose names follow
// the pattern of ReplaceFileDurably, and nothing else. Call it only while
// no other process replaces the same file. Returns how many were removed.
int RemoveLeftoverTemporaries(const std::string& path);

// While one is alive, replaces on its thread rename their file into place
// (the file itself synced) but leave the sync of its folder to Finish,
// which syncs each folder once: files saved side by side at one moment pay
// one folder sync instead of one each. Such a replace is durable only once
// Finish has returned. Only the first of nested batches on a thread defers.
class FolderSyncBatch {
public:
    FolderSyncBatch();
    ~FolderSyncBatch();  // Finish, unless called
    FolderSyncBatch(const FolderSyncBatch&) = delete;
    FolderSyncBatch& operator=(const FolderSyncBatch&) = delete;

    // Syncs the folders of the replaces deferred so far; returns the paths
    // (as given to ReplaceFileDurably) whose folder could not be synced.
    // Later replaces on this thread sync their folder themselves.
    std::vector<std::string> Finish();

private:
    struct Deferred {
        std::string path;    // as given
        std::string target;  // the file replaced
        std::string folder;
        std::string data;
    };
    friend bool ReplaceFileDurably(const std::string& path, std::string_view data, unsigned mode);
    friend class SyncEachReplace;
    std::vector<Deferred> deferred_;
    bool active_ = false;
};

// While one is alive, replaces on its thread sync their folder before they
// return, also inside a FolderSyncBatch: for a write that must be on disk
// before something else happens.
class SyncEachReplace {
public:
    SyncEachReplace();
    ~SyncEachReplace();
    SyncEachReplace(const SyncEachReplace&) = delete;
    SyncEachReplace& operator=(const SyncEachReplace&) = delete;

private:
    FolderSyncBatch* batch_;
};
