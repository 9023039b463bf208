#include <memory>
#include <vector>

#include "downloads/DownloadList.h"
#include "handoff/ProcessState.h"
#include "queue/EndedRows.h"

// The ended rows outlive the server: each is appended to the rows file as
// its download ends (one synced append, not a rewrite; the downloads that
// end together share it), and a start takes them back. The file is
// rewritten only when it holds twice the rows kept, is damaged, or the
// user removed a row.

EndedRow TDownloadList::RowOf(const TDownload& download) {
    EndedRow row;
    row.outcome = download.outcome == TDownload::Outcome::Finished    ? EndedRow::Outcome::Finished
                  : download.outcome == TDownload::Outcome::Cancelled ? EndedRow::Outcome::Cancelled
                                                                      : EndedRow::Outcome::Failed;
    row.size = download.endSize;
    row.endedAt = download.endedAt;
    row.job = download.texts;
    // Secrets stay in the journal (and only while the job is unfinished).
    row.job.referer.clear();
    row.job.cookie.clear();
    row.name = download.job.name;
    row.path = download.endPath;
    row.words = download.endWords;
    return row;
}

void TDownloadList::AppendRows(const std::vector<EndedRow>& rows) {
    if (rowsPath.empty() || instanceRole != ROLE_SERVER || closed_ || rows.empty()) return;
    if (!AppendEndedRows(rowsPath, rows)) {
        Log("ERROR: Save rows failed!");
        return;
    }
    rowsInFile_ += rows.size();
    if (rowsInFile_ > 2 * maxEndedRows) RewriteRows();
}

void TDownloadList::RewriteRows() {
    if (rowsPath.empty() || instanceRole != ROLE_SERVER || closed_) return;
    std::vector<EndedRow> rows;
    rows.reserve(ended_.size() + 1);
    for (const auto& download : ended_) rows.push_back(RowOf(*download));
    if (last_) rows.push_back(RowOf(*last_));
    if (!RewriteEndedRows(rowsPath, rows)) {
        Log("ERROR: Save rows failed!");
        return;
    }
    rowsInFile_ = rows.size();
}

void TDownloadList::RestoreRows() {
    if (rowsPath.empty()) return;
    EndedRowsContents contents;
    if (const int error = ReadEndedRows(rowsPath, &contents); error != 0) return;
    const std::size_t first = contents.rows.size() > maxEndedRows ? contents.rows.size() - maxEndedRows : 0;
    std::deque<std::unique_ptr<TDownload>> restored;
    for (std::size_t i = first; i < contents.rows.size(); ++i) {
        const EndedRow& row = contents.rows[i];
        auto download = NewDownload();
        download->begun = true;
        download->texts = row.job;
        download->job.url = row.job.url;
        download->job.name = row.name;
        download->job.folder = row.job.outFolder;
        download->outcome = row.outcome == EndedRow::Outcome::Finished    ? TDownload::Outcome::Finished
                            : row.outcome == EndedRow::Outcome::Cancelled ? TDownload::Outcome::Cancelled
                                                                          : TDownload::Outcome::Failed;
        download->endSize = row.size;
        download->endedAt = row.endedAt;
        download->endPath = row.path;
        download->endWords = row.words;
        restored.push_back(std::move(download));
    }
    for (auto& download : ended_) restored.push_back(std::move(download));
    ended_ = std::move(restored);
    while (ended_.size() > maxEndedRows) ended_.pop_front();
    rowsInFile_ = contents.rows.size();
    ++revision_;
    if (contents.damaged || first > 0) RewriteRows();
}
