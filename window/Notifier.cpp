#include "window/Notifier.h"

#include <QDBusMessage>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

namespace {
constexpr int kServerDefaultTimeout = -1;  // the service decides how long it shows
}

bool TNotifier::Wanted(const QString& platformName, bool sessionBusConnected) {
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal")) return false;
    return sessionBusConnected;
}

std::unique_ptr<TNotifier> TNotifier::ForThisSession() {
    // Ask the platform first: offscreen servers never touch the bus.
    if (!Wanted(QGuiApplication::platformName(), true)) return nullptr;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!Wanted(QGuiApplication::platformName(), bus.isConnected())) return nullptr;
    return std::make_unique<TNotifier>(bus);
}

TNotifier::TNotifier(const QDBusConnection& bus) : bus_(bus) {}

void TNotifier::Notify(const QString& summary, const QString& body) {
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kService), QStringLiteral("Notify"));
    call << QStringLiteral("Hopvane") << 0u << QStringLiteral("hopvane") << summary << body.toHtmlEscaped()
         << QStringList() << QVariantMap() << kServerDefaultTimeout;
    bus_.send(call);
}
