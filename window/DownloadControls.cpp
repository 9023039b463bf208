// The window's controls around a running download: the progress column,
// Cancel, and the notification at its end. GUI thread only.
#include <chrono>

#include "downloads/Download.h"
#include "downloads/DownloadJob.h"
#include "downloads/SequencerState.h"
#include "ui/TextCodec.h"
#include "window/NotificationActions.h"
#include "window/Notifier.h"
#include "window/UMain.h"
#include "worker/UThreadCurl.h"

namespace {

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void TForm1::DownloadStartedControls() {
    paintPacer_.Step();
    downloads_.Current().Started();
    btCancel.SetEnabled(true);
    progressColumn.Start(NowMs());
}

void TForm1::btCancelClick() {
    if (!btCancel.Enabled() || !threadCurl) return;
    btCancel.SetEnabled(false);
    downloads_.Current().Cancel(*threadCurl);
    WakeUp();
}

void TForm1::UpdateProgressColumn() {
    // Every running download's meter moves, so each row has its speed; the
    // column shows the first one's.
    downloads_.SampleSpeeds(NowMs());
    if (!progressColumn.Running()) return;
    const TDownloadCounters counters = downloads_.Current().Counters();
    progressColumn.Update(counters.bodyBytes, counters.contentLength, downloads_.Current().Speed());
}

void TForm1::DownloadEndedControls(bool cancelled, const QString& refusal) {
    btCancel.SetEnabled(false);
    downloads_.Current().cancelPending = false;
    downloads_.Current().cancelled = false;
    if (cancelled) {
        progressColumn.Cancelled();
        return;
    }
    // A file published whose checksum then differed ended as failed.
    const bool checksumFailed =
        downloads_.Current().finishWrote && downloads_.Current().outcome == TDownload::Outcome::Failed;
    if (downloads_.Current().finishWrote && !checksumFailed) {
        const std::uint64_t size = downloads_.Current().Counters().contentLength;
        progressColumn.Done(NowMs(), size);
        if (notifier)
            notifier->Notify(QStringLiteral("Download finished"),
                             From8Bit(downloads_.Current().job.name) + QStringLiteral("\nin ") + From8Bit(downloads_.Current().job.folder),
                             downloads_.Current().id, FinishedDownloadActions());
        return;
    }
    const QString kept =
        downloads_.Current().keptBodyPath.empty() ? QString() : QStringLiteral("the body is kept in ") + From8Bit(downloads_.Current().keptBodyPath);
    // The cause in words, never libcurl's text (the log has that).
    const QString why = !refusal.isEmpty() ? refusal
                        : checksumFailed   ? From8Bit(downloads_.Current().endWords)
                                           : From8Bit(FailureWords(downloads_.Current().FailureFacts()));
    // Where a whole body waits matters most to the user.
    progressColumn.Failed(kept.isEmpty() ? why : kept);
    if (notifier) {
        QString body = From8Bit(downloads_.Current().job.url);
        if (!kept.isEmpty()) body += QLatin1Char('\n') + kept;
        body += QLatin1Char('\n') + why;
        notifier->Notify(QStringLiteral("Download failed"), body, downloads_.Current().id, FailedDownloadActions());
    }
}
