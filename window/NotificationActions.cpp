// What a pick on a download's notification does: opens the published file
// or its folder through the desktop's default handler, or queues a failed
// download again. GUI thread only.
#include "window/NotificationActions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QUrl>
#include <filesystem>

#include "downloads/Download.h"
#include "ui/TextCodec.h"
#include "window/Notifier.h"
#include "window/UMain.h"

QStringList FinishedDownloadActions() {
    return {QLatin1String(kOpenAction), QStringLiteral("Open"), QLatin1String(kOpenFolderAction),
            QStringLiteral("Open folder")};
}

QStringList FailedDownloadActions() {
    return {QLatin1String(kRetryAction), QStringLiteral("Retry")};
}

std::string WhyNotOpenFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0) return "it is gone";
    if (S_ISLNK(st.st_mode)) return "it is a link now";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file now";
    if (st.st_uid != geteuid()) return "it is not ours now";
    return {};
}

std::string WhyNotOpenFolder(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return "it is gone";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder now";
    return {};
}

namespace {

// A relative folder was written relative to our working folder; the
// handler runs elsewhere.
QUrl LocalUrl(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return QUrl::fromLocalFile(From8Bit(ec ? path : absolute.string()));
}

}  // namespace

void TForm1::UseNotifier(std::unique_ptr<TNotifier> use) {
    notifier = std::move(use);
    if (notifier)
        notifier->onAction = [this](std::uint64_t id, const QString& key) { NotificationAction(id, key); };
}

void TForm1::NotificationAction(std::uint64_t id, const QString& key) {
    if (closed_) return;
    TDownload* row = downloads_.Find(id);
    if (key == QLatin1String(kRetryAction)) {
        // A row retried from the list already is a new row: nothing to do.
        if (row && row->outcome == TDownload::Outcome::Failed) RetryRow(id);
        return;
    }
    const bool file = key == QLatin1String(kOpenAction);
    if (!file && key != QLatin1String(kOpenFolderAction)) return;
    if (!row || row->outcome != TDownload::Outcome::Finished) {
        Log(RowPrefix(id) + QStringLiteral("Not opened: the download is no longer in the list"));
        return;
    }
    const std::string& path = file ? row->endPath : row->job.folder;
    const std::string why = file ? WhyNotOpenFile(path) : WhyNotOpenFolder(path);
    if (!why.empty()) {
        const std::string line = "Not opened: " + path + " (" + why + ")";
        row->NoteLogLine(line);
        Log(RowPrefix(id) + From8Bit(line));
        return;
    }
    const QUrl url = LocalUrl(path);
    if (openUrl)
        openUrl(url);
    else
        QDesktopServices::openUrl(url);
}
