#include <cstdint>

#include "downloads/DownloadList.h"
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
