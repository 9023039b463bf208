#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "base/UniqueFd.h"
#include "storage/HiddenName.h"
#include "storage/ResumeRecord.h"

// The hidden file a download's body is written into, in the output folder,
// and the resume record beside it. In a folder only we can write, both
// names derive from the job alone (its URL and folder), so the same job run
// again, also by a later process, finds them. In a folder others can write
// they come from a random key (Key()) that nobody can guess, which the
// caller keeps with the job for a resume. The body appears under its final
// name only when Publish puts the whole file there, never replacing
// anything. The destructor only closes: a download cut off by a close or a
// signal leaves both files for the next run; Remove deletes them.
class TPartialFile {
public:
    using TNames = THiddenNames;
    // The names derived from the job.
    static TNames NamesFor(const std::string& url, const std::string& folder);

    TPartialFile() = default;
    TPartialFile(const TPartialFile&) = delete;
    TPartialFile& operator=(const TPartialFile&) = delete;

    // Opens the existing folder `folder` and the job's partial file in it.
    // `key` is the Key() an earlier run of the job had (empty for none).
    // A file found there is reused only when it is a regular file of ours
    // with one link and a sound record for `url` (then Record() returns
    // that record), else a new empty one is created exclusively, never
    // through a link. A name taken by anything not ours moves on to fresh
    // random names. 0 or an errno.
    int Open(const std::string& folder, const std::string& url, const std::string& key = std::string());

    bool isOpen() const { return static_cast<bool>(data_) || !publishedAt_.empty(); }
    int fd() const { return data_.get(); }
    const std::optional<TResumeRecord>& Record() const { return record_; }
    std::string DataPath() const;  // folder + "/" + the hidden name
    // The partial file's size as it stands (0 when it cannot be had).
    std::uint64_t Size() const;
    // The key of the hidden names in use; empty when they derive from the job.
    const std::string& Key() const { return key_; }
    // True when Open found this job's body whole from an earlier run that
    // had begun its publish (a crash came before the job was marked done):
    // nothing needs fetching, and Publish finishes it, under the name
    // that run chose, or the name it already has.
    bool Whole() const { return whole_; }

    // Sets the file back to empty (a resume that cannot be used). 0 or errno.
    int Restart();
    // Reserves `length` bytes of disk for the body, the file's size left as
    // it is. 0, or ENOSPC/EFBIG (and other errnos) when the space cannot be
    // had; a file system that cannot reserve counts as success.
    int Reserve(std::uint64_t length);
    // Writes the resume record (a record that keeps no byte only when one
    // stands already: none is needed to start from byte 0). 0 or an errno.
    // Called by one thread at a time; Publish reads what the last call
    // wrote, so a call on another thread must happen before it.
    int WriteRecord(const TResumeRecord& record);
    // Cuts the file to `length` bytes and syncs it. 0 or an errno.
    int Complete(std::uint64_t length);
    // Puts the whole file under `name` in its folder, or the first of
    // "stem (1).ext", "stem (2).ext", ... that is free when something
    // (anything: a file, a link, a FIFO) stands there, never replacing it,
    // and sets `used` to the name taken. The record notes the publish
    // durably before the body can appear; it is removed afterwards unless
    // `keepRecord` (then RemoveRecord, once the job is known to be done,
    // so that a crash in between finishes the job instead of fetching it
    // again). 0 or an errno; on failure the partial file stays as it was.
    int Publish(const std::string& name, std::string* used, bool keepRecord = false);
    // Removes the record (when it still is ours).
    void RemoveRecord();
    // Deletes the partial file and the record (and closes).
    void Remove();

private:
    bool Reuse(const std::string& url);
    bool Recover(const TResumeRecord& record, TUniqueFd existing);
    bool ClearOwnLeftovers();
    int CreateNew();
    void UnlinkHiddenIfOurs();

    std::string folder_;
    std::string url_;
    std::string key_;
    TNames names_;
    TUniqueFd dir_;
    TUniqueFd data_;
    std::optional<TResumeRecord> record_;
    TResumeRecord lastRecord_;  // what WriteRecord wrote (or was asked to) last
    bool recordOnDisk_ = false;  // a record of this job stands beside the file
    bool namesSynced_ = false;   // the folder was synced after the first record
    bool whole_ = false;
    std::string publishedAt_;  // a whole body found published already
};
