#include <memory>

#include "downloads/DownloadList.h"
#include "handoff/JobTextCheck.h"
#include "storage/PartialFile.h"
#include "worker/Redirects.h"

// A fresh link for a paused or failed row ("Change link..."): the same
// file at a new URL. The download keeps the name of its partial file's URL,
// so that its next run finds the bytes on disk.

namespace {

// The same file keeps its name: one derived from the old link (or offered by
// its server) is given to the job, which would otherwise name it anew.
void KeepName(JobTexts& texts, const std::string& derived) {
    if (texts.outFile.empty() && !derived.empty()) texts.outFile = derived;
}

}  // namespace

bool TDownloadList::ChangeLink(std::uint64_t id, const std::string& url) {
    JobTexts check;
    check.url = url;
    // A URL the download could not fetch or the journal not keep whole.
    if (!IsHttpUrl(url) || !RefusalOfJob(check).empty()) return false;
    if (const auto at = FindWaiting(id); at != waiting_.end()) {
        TDownload& d = **at;
        if (!d.paused) return false;
        if (d.partUrl.empty()) d.partUrl = d.texts.url;
        KeepName(d.texts, d.job.name);
        d.texts.url = url;
        d.job.url = url;
        d.linkChanged = true;
        Log("Change link: " + url);
        SaveJournal();
        ++revision_;
        return true;
    }
    const bool isLast = last_ && last_->id == id;
    auto at = ended_.begin();
    while (!isLast && at != ended_.end() && (*at)->id != id) ++at;
    if (!isLast && at == ended_.end()) return false;
    const TDownload& row = isLast ? *last_ : **at;
    if (row.outcome != TDownload::Outcome::Failed) return false;
    // Everything the new job takes of the row, before the row goes.
    JobTexts texts = row.texts;
    KeepName(texts, row.job.name);
    const std::string partUrl = row.partUrl.empty() ? row.texts.url : row.partUrl;
    const std::string key = row.keptPartKey;
    if (isLast)
        last_.reset();
    else
        ended_.erase(at);
    RewriteRows();
    texts.url = url;
    AddWaiting(texts, key);
    TDownload& next = *waiting_.back();
    next.partUrl = partUrl;
    next.linkChanged = true;
    Log("Change link: " + url);
    SaveJournal();
    return true;
}

void TDownloadList::RemoveKeptBytes(const TDownload& row) {
    if (!row.bytesKept || row.job.folder.empty()) return;
    const std::string url = row.partUrl.empty() ? row.job.url : row.partUrl;
    // Another download of the same file may go on from those bytes now.
    for (const auto* place : {&active_, &waiting_})
        for (const auto& d : *place)
            if ((d->partUrl.empty() ? d->texts.url : d->partUrl) == url &&
                (d->texts.outFolder == row.texts.outFolder || d->job.folder == row.job.folder))
                return;
    // Opened by its names as a resume would, then removed: only a file of
    // ours with a record for that URL is ever taken for it.
    TPartialFile partial;
    if (partial.Open(row.job.folder, url, row.keptPartKey) == 0) partial.Remove();
}
