/*
 * Sends desktop notifications over the session bus and brings the user's picks back as download
 * ids. The constructor asks the service what it offers, and until CapabilitiesAnswered finds
 * "actions" in the reply, notifications go out plain. From then on the reply to a notification
 * with actions adds a route under the id the service gave it. ActionInvoked looks that route up to
 * call onAction, and NotificationClosed removes it.
 */
#include "window/Notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

namespace {
constexpr int kServerDefaultTimeout = -1;  // the service decides how long it shows
// A service that has not said within this long what it offers gets
// notifications without actions.
constexpr int kCapabilitiesTimeoutMs = 5000;

QDBusMessage NotifyCall(const QString& summary, const QString& body, const QStringList& actions) {
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(TNotifier::kService), QLatin1String(TNotifier::kPath),
                                                       QLatin1String(TNotifier::kService), QStringLiteral("Notify"));
    // The order and types must match the service's Notify signature, susssasa{sv}i: the zero id
    // has to stay unsigned, and it means that no earlier notification is replaced.
    call << QStringLiteral("Hopvane") << 0u << QStringLiteral("hopvane") << summary << body.toHtmlEscaped() << actions
         << QVariantMap() << kServerDefaultTimeout;
    return call;
}
}  // namespace

bool TNotifier::Wanted(const QString& platformName, bool sessionBusConnected) {
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal")) return false;
    return sessionBusConnected;
}

std::unique_ptr<TNotifier> TNotifier::ForThisSession() {
    // Ask the platform first: offscreen servers never touch the bus.
    if (!Wanted(QGuiApplication::platformName(), true)) return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Now with the real state of the bus; without a connection the caller gets null.
    if (!Wanted(QGuiApplication::platformName(), bus.isConnected())) return nullptr;
    return std::make_unique<TNotifier>(bus);
}

TNotifier::TNotifier(const QDBusConnection& bus) : bus_(bus) {
    const QDBusMessage ask = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                            QLatin1String(kService), QStringLiteral("GetCapabilities"));
    // As a child of the notifier, a watcher still waiting is destroyed with it.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask, kCapabilitiesTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &TNotifier::CapabilitiesAnswered);
}

TNotifier::~TNotifier() = default;

void TNotifier::CapabilitiesAnswered(QDBusPendingCallWatcher* watcher) {
    const QDBusPendingReply<QStringList> reply = *watcher;
    watcher->deleteLater();
    // Set on an error or timeout as well, which then leaves offersActions_ false and the signals
    // unconnected.
    capabilitiesKnown_ = true;
    offersActions_ = reply.isValid() && reply.value().contains(QStringLiteral("actions"));
    if (!offersActions_) return;
    // Given as a name, QtDBus delivers only the signals of its owner: no
    // other peer can pick an action for us.
    bus_.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kService), QStringLiteral("ActionInvoked"),
                 this, SLOT(ActionInvoked(uint, QString)));
    bus_.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kService),
                 QStringLiteral("NotificationClosed"), this, SLOT(NotificationClosed(uint, uint)));
}

void TNotifier::Notify(const QString& summary, const QString& body) {
    bus_.send(NotifyCall(summary, body, QStringList()));
}

void TNotifier::Notify(const QString& summary, const QString& body, std::uint64_t downloadId,
                       const QStringList& actions) {
    // A notification sent before the capability answer arrives also goes out plain; it is not held
    // back. An id of 0 counts as no download.
    if (!offersActions_ || actions.isEmpty() || downloadId == 0) {
        Notify(summary, body);
        return;
    }
    // The answer's id is what the service's signals will name.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(NotifyCall(summary, body, actions)), this);
    // Runs after Notify has returned, hence the copy of downloadId; a failed call adds no route.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, downloadId](QDBusPendingCallWatcher* answered) {
        const QDBusPendingReply<uint> reply = *answered;
        answered->deleteLater();
        if (reply.isValid()) routes_.Add(reply.value(), downloadId);
    });
}

void TNotifier::ActionInvoked(uint notificationId, const QString& key) {
    const std::optional<std::uint64_t> downloadId = routes_.Find(notificationId);
    // Ids without a route are ignored, and an unset onAction must not be called, as an empty
    // std::function throws. The route stays until the notification is closed or newer ones push it
    // out.
    if (downloadId && onAction) onAction(*downloadId, key);
}

void TNotifier::NotificationClosed(uint notificationId, uint) {
    routes_.Forget(notificationId);
}
