#include "downloads/DownloadList.h"
#include "ui/TextCodec.h"
#include "downloads/OutputName.h"
#include "window/UMain.h"

// The job queue's turn of each tick: the list takes a posted job in; then,
// unless a download runs or the queue is paused, the first waiting job is
// put into the window's fields and the Download button starts it.

void TForm1::PollQueue() {
    if (downloads_.Closed()) return;
    downloads_.TakeIn();
    if (downloads_.WaitingCount() == 0) return;

    downloads_.Retire();
    // One job with one download at a time; with several, as many as have a
    // place, each taking its first step before the next fills the fields.
    const auto hasPlace = [this] {
        return downloads_.BegunCount() < static_cast<std::size_t>(downloads_.maxRunning);
    };
    while (downloads_.readyForNext && !cbPause.Checked() && downloads_.HasDispatchable() && hasPlace()) {
        const JobTexts t = downloads_.Dispatch();
        ComboBox1.SetText(From8Bit(t.url));
        edReferer.SetText(From8Bit(t.referer));
        SetOutfileByProgram(From8Bit(t.outFile), true);
        edCookie.SetText(From8Bit(t.cookie));
        edComment.SetText(From8Bit(t.comment));
        if (!t.nameHint.empty() && edOutfile.Text().isEmpty())
            SetOutfileByProgram(From8Bit(SanitizeFileName(t.nameHint)), true);
        if (!t.outFolder.empty()) edOutFolder.SetText(From8Bit(t.outFolder));
        Label6.SetCaption(QStringLiteral("Last folder: ") + From8Bit(downloads_.lastFolder));
        Log(QStringLiteral("Downloading:"));
        Log(QStringLiteral("url: ") + From8Bit(t.url));
        Log(QStringLiteral("referer: ") + From8Bit(t.referer));
        Log(QStringLiteral("out file: ") + From8Bit(t.outFile));
        btDownload.Click();
        if (downloads_.maxRunning > 1 && threadCurl) downloads_.AdvanceLast(*threadCurl);
    }

    // Built only when the waiting jobs may have changed, or when something
    // else (the user's typing) changed the view; then only the lines that
    // changed are converted and laid out.
    if (listed_ && listedRevision_ == downloads_.Revision() && Memo2.HoldsSetText()) return;
    const QString before = queueListing_.Text();
    if (const std::optional<TListingEdit> edit = queueListing_.Follow(downloads_))
        Memo2.SetListing(before, queueListing_.Text(), *edit);
    else
        Memo2.SetText(queueListing_.Text());
    listedRevision_ = downloads_.Revision();
    listed_ = true;
}
