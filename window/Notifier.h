#pragma once
#include <QDBusConnection>
#include <QString>
#include <memory>

// Desktop notifications through the freedesktop notification service on
// the session bus. Sent without waiting for an answer: a missing or slow
// service never holds the window up.
class TNotifier {
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    // True when this process should show notifications: a real display
    // (not the offscreen or minimal platform) and a session bus.
    static bool Wanted(const QString& platformName, bool sessionBusConnected);
    // The notifier of this process, or null when none is wanted.
    static std::unique_ptr<TNotifier> ForThisSession();

    explicit TNotifier(const QDBusConnection& bus);

    // A notification with a plain-text summary and body (the body is
    // escaped: services read it as markup).
    void Notify(const QString& summary, const QString& body);

private:
    QDBusConnection bus_;
};
