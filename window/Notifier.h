#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "window/NotificationRoutes.h"

class QDBusPendingCallWatcher;

// Desktop notifications through the freedesktop notification service on
// the session bus. Sent without waiting for an answer: a missing or slow
// service never holds the window up. Where the service offers actions (it
// is asked once, at construction), a notification about a download may
// carry some; the one the user picks comes back through onAction.
class TNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    // True when this process should show notifications: a real display
    // (not the offscreen or minimal platform) and a session bus.
    static bool Wanted(const QString& platformName, bool sessionBusConnected);
    // The notifier of this process, or null when none is wanted.
    static std::unique_ptr<TNotifier> ForThisSession();

    explicit TNotifier(const QDBusConnection& bus);
    ~TNotifier() override;

    // A notification with a plain-text summary and body (the body is
    // escaped: services read it as markup).
    void Notify(const QString& summary, const QString& body);
    // The same, about download `downloadId`, with `actions` (key, caption,
    // key, caption...) when the service is known to offer actions; else
    // exactly the plain notification.
    void Notify(const QString& summary, const QString& body, std::uint64_t downloadId, const QStringList& actions);

    // An action the user picked on a notification sent with actions, from
    // the service that owns the notification name: the download and the
    // action's key.
    std::function<void(std::uint64_t downloadId, const QString& key)> onAction;

    // The service has answered the capability question (or failed to).
    bool CapabilitiesKnown() const { return capabilitiesKnown_; }
    // The answer listed "actions".
    bool OffersActions() const { return offersActions_; }
    // Notifications whose actions would reach onAction now.
    std::size_t RoutedNotifications() const { return routes_.Size(); }

private Q_SLOTS:
    void ActionInvoked(uint notificationId, const QString& key);
    void NotificationClosed(uint notificationId, uint reason);

private:
    void CapabilitiesAnswered(QDBusPendingCallWatcher* watcher);

    QDBusConnection bus_;
    bool capabilitiesKnown_ = false;
    bool offersActions_ = false;
    TNotificationRoutes routes_;
};
