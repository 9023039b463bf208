#include <cstdint>

#include "downloads/ChecksumCheck.h"
#include "downloads/Download.h"
#include "downloads/DownloadList.h"
#include "ui/TextCodec.h"
#include "window/Notifier.h"
#include "worker/UThreadCurl.h"
#include "ui/TextCodec.h"
#include "window/UMain.h"

// What the user does to a row of the list: each hands the work to the list
// and runs a pass at once, so the change shows (and a freed place is
// taken) without waiting for the tick.

bool TForm1::PauseRow(std::uint64_t id) {
    if (!threadCurl || !downloads_.Pause(id, *threadCurl)) return false;
    WakeUp();
    return true;
}

bool TForm1::CancelRow(std::uint64_t id) {
    if (!threadCurl || !downloads_.Cancel(id, *threadCurl)) return false;
    WakeUp();
    return true;
}

bool TForm1::ResumeRow(std::uint64_t id) {
    if (!downloads_.Resume(id)) return false;
    WakeUp();
    return true;
}

bool TForm1::RetryRow(std::uint64_t id) {
    if (!downloads_.Retry(id)) return false;
    WakeUp();
    return true;
}

bool TForm1::RemoveRow(std::uint64_t id) {
    if (!downloads_.Remove(id)) return false;
    WakeUp();
    return true;
}

bool TForm1::MoveRow(std::uint64_t id, TDownloadList::Move where) {
    if (!downloads_.MoveWaiting(id, where)) return false;
    WakeUp();
    return true;
}

bool TForm1::StartRowNow(std::uint64_t id) {
    if (!downloads_.StartNow(id)) return false;
    WakeUp();
    return true;
}

bool TForm1::SetRowSpeedLimit(std::uint64_t id, std::uint64_t bytesPerSecond) {
    return downloads_.SetSpeedLimit(id, bytesPerSecond);
}

bool TForm1::ChangeRowLink(std::uint64_t id, const QString& url) {
    if (!downloads_.ChangeLink(id, To8Bit(url))) {
        Log(QStringLiteral("Change link refused (not an http or https URL, or too long): ") + url);
        return false;
    }
    WakeUp();
    return true;
}

bool TForm1::VerifyRow(std::uint64_t id, const std::string& text, std::string* why) {
    TDownload* row = downloads_.Find(id);
    if (!row || !threadCurl) return false;
    if (!checksumChecks_) checksumChecks_ = std::make_unique<TChecksumChecks>();
    // An ended row's verdict changes here and when the check ends, with no
    // change of the rows: the table reads every row at its next pass.
    downloads_.NoteRowTouched();
    if (!checksumChecks_->Start(*row, text, *threadCurl, cbFollowRedirects.Checked(), why)) return false;
    WakeUp();
    return true;
}

void TForm1::PollChecksumChecks() {
    if (!checksumChecks_ || !checksumChecks_->Running() || !threadCurl) return;
    checksumChecks_->Poll(*threadCurl, [this](std::uint64_t id) { return downloads_.Find(id); },
                          [this](TDownload& row) {
                              downloads_.NoteRowTouched();
                              if (!notifier) return;
                              const bool known = row.checksum.verdict == TDownloadChecksum::Verdict::Matches ||
                                                 row.checksum.verdict == TDownloadChecksum::Verdict::DoesNotMatch;
                              notifier->Notify(known ? From8Bit(row.checksum.words) : QStringLiteral("checksum not checked"),
                                               From8Bit(row.endPath) + (known ? QString() : QLatin1Char('\n') + From8Bit(row.checksum.words)));
                          });
}
