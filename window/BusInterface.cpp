#include <QDBusConnection>
#include <cstdint>
#include <memory>

#include "bus/BusService.h"
#include "bus/BusWire.h"
#include "window/UMain.h"

// The window's side of the session-bus interface: its seams are the row
// handlers the list's toolbar uses, and a job added over the bus is queued
// as a dropped link is, with the journal written at once. Each runs a pass,
// so the change shows (and its signal goes out) before the call returns.

namespace {

// The id the queue's last job waits under: AddWaiting puts a job at the
// list's very end.
std::uint64_t LastRowId(const TDownloadList& list) {
    const std::vector<const TDownload*> rows = list.Rows();
    return rows.empty() ? 0 : rows.back()->id;
}

}  // namespace

void TForm1::StartBusInterface(const QDBusConnection& bus) {
    TBusSeams seams;
    seams.add = [this](const JobTexts& job, std::uint64_t speedLimit) -> std::uint64_t {
        if (closed_ || !QueueJob(job)) return 0;
        downloads_.SaveJournal();
        const std::uint64_t id = LastRowId(downloads_);
        // As the row's menu would set it, before the job can start.
        if (speedLimit > 0) SetRowSpeedLimit(id, speedLimit);
        // Told as waiting before the pass that may start it at once.
        if (busService) busService->Follow();
        WakeUp();
        return id;
    };
    seams.pause = [this](std::uint64_t id) { return !closed_ && PauseRow(id); };
    seams.resume = [this](std::uint64_t id) { return !closed_ && ResumeRow(id); };
    seams.cancel = [this](std::uint64_t id) { return !closed_ && CancelRow(id); };
    seams.remove = [this](std::uint64_t id) { return !closed_ && RemoveRow(id); };
    seams.retry = [this](std::uint64_t id) -> std::uint64_t {
        // A retried row leaves the list; its job waits at the end anew.
        if (closed_ || !downloads_.Retry(id)) return 0;
        const std::uint64_t fresh = LastRowId(downloads_);
        if (busService) busService->Follow();
        WakeUp();
        return fresh;
    };
    auto service = std::make_unique<TBusService>(bus, downloads_, std::move(seams));
    const QString off = service->Start();
    if (!off.isEmpty()) {
        Log(QStringLiteral("Bus interface off: ") + off);
        return;
    }
    busService = std::move(service);
    Log(QStringLiteral("Bus interface: %1 on the session bus").arg(QLatin1String(kBusService)));
}
