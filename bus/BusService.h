#pragma once
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>

#include "bus/BusFollower.h"
#include "handoff/JobRecord.h"

class QDBusMessage;
class TDownload;
class TDownloadList;

// What the bus interface asks of the window; each acts as the user's own
// action on a row does (and runs a pass at once). The interface reads the
// list itself and never changes it but through these.
struct TBusSeams {
    // Queues a job whose texts passed the checks, with its own speed limit
    // (bytes per second, 0: none); the id it waits under, or 0 when the
    // queue took nothing (the server is closing, say).
    std::function<std::uint64_t(const JobTexts& job, std::uint64_t speedLimit)> add;
    // False when the action does not apply to that row as it stands.
    std::function<bool(std::uint64_t id)> pause, resume, cancel, remove;
    // The id the retried download waits under; 0 when it does not apply.
    std::function<std::uint64_t(std::uint64_t id)> retry;
};

// The session-bus interface for scripts and other programs: the object
// kBusPath under the name kBusService, its methods (Add, List, Pause,
// Resume, Cancel, Retry, Remove) and its signals (StateChanged, Progress),
// as data/org.hopvane.Hopvane.Downloads.xml describes them. Calls come on
// the GUI thread, through the event loop; only callers of this process's
// own user are answered. GUI thread only.
class TBusService : public QDBusVirtualObject {
public:
    TBusService(const QDBusConnection& bus, const TDownloadList& list, TBusSeams seams);
    // Gives the name and the object back.
    ~TBusService() override;
    TBusService(const TBusService&) = delete;
    TBusService& operator=(const TBusService&) = delete;

    // Puts the object on the bus and takes the name. The empty text when
    // the interface is on; otherwise why it is off (nothing stays on the bus).
    QString Start();
    // Leaves the bus: the name and the object are given back, and no call
    // or signal follows. Also at destruction.
    void Stop();
    // Looks at the list and signals what changed since the last look: after
    // every pass.
    void Follow();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QDBusMessage Answer(const QDBusMessage& call);
    QDBusMessage Add(const QDBusMessage& call);
    QDBusMessage List(const QDBusMessage& call) const;
    QDBusMessage Act(const QDBusMessage& call, const std::function<bool(std::uint64_t)>& action,
                     const char* verb);
    QDBusMessage Retry(const QDBusMessage& call);
    // The row with this id, or null.
    const TDownload* Row(std::uint64_t id) const;
    // True when the caller runs as this process's user.
    bool CallerIsOurs(const QDBusMessage& call, const QDBusConnection& connection);
    void Signal(const BusChanges& changes);

    QDBusConnection bus_;
    const TDownloadList& list_;
    TBusSeams seams_;
    TBusFollower follower_;
    std::uint64_t revision_ = 0;  // the list's revision at the last look
    bool objectOn_ = false;
    bool nameOn_ = false;
    QSet<QString> ourCallers_;  // unique names already found to be ours
};
