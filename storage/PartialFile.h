#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "storage/ResumeRecord.h"
#include "base/UniqueFd.h"

// The hidden file a download's body is written into, in the output folder,
// and the resume record beside it. Both names derive from the job alone
// (its URL and folder), so the same job run again, also by a later process,
// finds them. The body appears under its final name only when Publish
// renames the whole file there, never replacing anything. The destructor
// only closes: a download cut off by a close or a signal leaves both files
// for the next run; Remove deletes them.
class TPartialFile {
public:
    struct TNames {
        std::string data;    // ".hopvane-<hash>.part"
        std::string record;  // ".hopvane-<hash>.resume"
    };
    static TNames NamesFor(const std::string& url, const std::string& folder);

    TPartialFile() = default;
    TPartialFile(const TPartialFile&) = delete;
    TPartialFile& operator=(const TPartialFile&) = delete;

    // Opens the existing folder `folder` and the job's partial file in it:
    // the one a previous run left, when it is a regular file of this user
    // with a sound record for `url` (then Record() returns that record),
    // else a new empty one created exclusively, never through a link.
    // 0 or an errno.
    int Open(const std::string& folder, const std::string& url);

    bool isOpen() const { return static_cast<bool>(data_); }
    int fd() const { return data_.get(); }
    const std::optional<TResumeRecord>& Record() const { return record_; }
    std::string DataPath() const;  // folder + "/" + the hidden name
    // The partial file's size as it stands (0 when it cannot be had).
    std::uint64_t Size() const;

    // Sets the file back to empty (a resume that cannot be used). 0 or errno.
    int Restart();
    // Reserves `length` bytes of disk for the body. 0, or ENOSPC/EFBIG (and
    // other errnos) when the space cannot be had; a file system that cannot
    // reserve counts as success.
    int Reserve(std::uint64_t length);
    // Writes the resume record. 0 or an errno.
    int WriteRecord(const TResumeRecord& record);
    // Cuts the file to `length` bytes and syncs it. 0 or an errno.
    int Complete(std::uint64_t length);
    // Renames the file to `name` in its folder, or to the first of
    // "stem (1).ext", "stem (2).ext", ... that is free when something
    // (anything: a file, a link, a FIFO) stands there. Sets `used` to the
    // name taken and removes the record. 0 or an errno.
    int Publish(const std::string& name, std::string* used);
    // Deletes the partial file and the record (and closes).
    void Remove();

private:
    std::string folder_;
    TNames names_;
    TUniqueFd dir_;
    TUniqueFd data_;
    std::optional<TResumeRecord> record_;
};
