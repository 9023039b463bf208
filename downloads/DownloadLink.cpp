#include <string>

#include "downloads/Download.h"
#include "downloads/FreshLink.h"
#include "downloads/RangeJournal.h"
#include "storage/PartialFile.h"
#include "worker/TransferRecord.h"

// A fresh link for a download's file ("Change link..."): a failed try whose
// server refused it (an expired link's 403) keeps the bytes that came, and
// the next run, at the new URL, goes on from them when the new answer names
// the same length (and version, where both have one); else it starts again
// from byte 0 and the log says why.

std::optional<TResumeRecord> TDownload::ForFreshLink(const TResumeRecord& found, std::uint64_t length,
                                                     const std::string& version) {
    if (!linkChanged) return std::nullopt;
    linkChanged = false;
    TResumeRecord adopted = found;
    if (found.bytes == 0 && found.ranges.Empty()) return adopted;
    const std::string why = FreshLinkMismatch(found, length, version);
    if (why.empty()) {
        // The bytes are of the new link's file from now on: its version
        // names them in If-Range (none when it has none).
        adopted.validator = version;
        return adopted;
    }
    Log("the new link's file has " + why + ": starting again from byte 0");
    adopted.bytes = 0;
    adopted.ranges.Clear();
    return adopted;
}

bool TDownload::KeepsBytesForAFreshLink(TTransferRecord& w, TPartialFile& partial) {
    bytesKept = false;
    keptPartKey.clear();
    // Only the server's own refusal of a request after bytes came: a full
    // disk, a cancel or a file that could not be written keeps nothing.
    if (cancelled || w.writeError.load() != 0 || dataWatch.posted == STEP_NONE || w.httpCode.load() < 400)
        return false;
    const bool segmented = journal_ && !journal_->Synced().Empty();
    if (dataWatch.startByte == 0 && !segmented) return false;
    KeepOnlyBodyBytes(w);
    bytesKept = true;
    keptPartKey = partial.Key();
    Log("the bytes received stay on disk for a fresh link (Change link...) or Retry: " + partial.DataPath());
    return true;
}
