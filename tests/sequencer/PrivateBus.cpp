/*
 * Runs a real dbus-daemon in a temporary folder and opens three connections to it: one answers as
 * the notification service, one is for the program under test, one is an unrelated peer. Calls
 * reaching the service object are recorded as they arrive, and the waiting helpers run the Qt
 * event loop until enough have come. Signals go the other way, from the service's or the
 * stranger's connection. Check ready() before using any of this: it turns true only once the
 * connections, the object and the service name are all in place.
 */
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>

#include "support/ProcessRunner.h"
#include "window/Notifier.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const QString kServiceName = QStringLiteral("stand-in");
const QString kClientName = QStringLiteral("hopvane");
const QString kStrangerName = QStringLiteral("stranger");

// Path and interface are the service's own whoever sends it, so a stranger's signal differs from a
// real one only in its sender.
QDBusMessage Signal(const QString& name) {
    return QDBusMessage::createSignal(QLatin1String(TNotifier::kPath), QLatin1String(TNotifier::kService), name);
}

}  // namespace

bool StandInNotifications::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    calls.push_back(message);
    if (message.member() == QLatin1String("GetCapabilities")) {
        connection.send(message.createReply(QVariantList{QVariant(capabilities)}));
    } else {
        // Any call but GetCapabilities uses up an id, while only Notify's are listed: Notify,
        // another call, Notify gives 41, 42, 43 and leaves 41 and 43 in notifyIds.
        const uint id = nextId_++;
        if (message.member() == QLatin1String("Notify")) notifyIds.push_back(id);
        connection.send(message.createReply(QVariantList{QVariant(id)}));
    }
    // True tells Qt the call was dealt with; on false it would send an error reply itself.
    return true;
}

PrivateBus::PrivateBus() : dir_(MakeTempDir("hopvane-bus")) {
    address_ = "unix:path=" + dir_ + "/bus";
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>" << address_ << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<ChildProcess>(
        kDbusDaemon, std::vector<std::string>{"--config-file=" + dir_ + "/bus.conf", "--nofork"},
        std::map<std::string, std::string>{});
    if (!WaitUntil([&] { return fs::exists(dir_ + "/bus"); }, 10s)) return;
    service_ = Connect(kServiceName);
    client_ = Connect(kClientName);
    stranger_ = Connect(kStrangerName);
    // The object goes up before the name is claimed, so whoever sees the name on the bus finds the
    // object there.
    ready_ = service_->isConnected() && client_->isConnected() && stranger_->isConnected() &&
             service_->registerVirtualObject(QLatin1String(TNotifier::kPath), &stand_) &&
             service_->registerService(QLatin1String(TNotifier::kService));
}

PrivateBus::~PrivateBus() {
    // Qt keeps named connections in a registry of its own, so resetting the pointers alone would
    // leave them open. The daemon goes after them, and the folder with its socket last.
    for (const QString& name : {kServiceName, kClientName, kStrangerName}) QDBusConnection::disconnectFromBus(name);
    service_.reset();
    client_.reset();
    stranger_.reset();
    daemon_.reset();
    RemoveTree(dir_);
}

std::unique_ptr<QDBusConnection> PrivateBus::Connect(const QString& name) const {
    auto connection =
        std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address_), name));
    // The socket's file appears when the daemon binds it, a moment before
    // it listens: a connection refused then is tried again.
    WaitUntil([&] {
        if (connection->isConnected()) return true;
        // connectToBus returns the connection already filed under a name, so the refused one must
        // be dropped before a retry can open a new one.
        QDBusConnection::disconnectFromBus(name);
        *connection = QDBusConnection::connectToBus(QString::fromStdString(address_), name);
        return connection->isConnected();
    }, 10s);
    return connection;
}

std::vector<QDBusMessage> PrivateBus::NotifyCalls() const {
    std::vector<QDBusMessage> notifies;
    for (const QDBusMessage& call : stand_.calls)
        if (call.member() == QLatin1String("Notify")) notifies.push_back(call);
    return notifies;
}

bool PrivateBus::PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met by the last pass of events still counts.
    return done();
}

bool PrivateBus::WaitForCalls(std::size_t count) {
    return PumpUntil([&] { return stand_.calls.size() >= count; });
}

// Counts since the bus was made, not since the last wait. GetCapabilities and one Notify satisfy
// WaitForCalls(2) but not WaitForNotifies(2).
bool PrivateBus::WaitForNotifies(std::size_t count) {
    return PumpUntil([&] { return stand_.notifyIds.size() >= count; });
}

void PrivateBus::InvokeAction(uint id, const QString& key) {
    service_->send(Signal(QStringLiteral("ActionInvoked")) << id << key);
}

void PrivateBus::Close(uint id) {
    // The reason must be unsigned as well: a plain 2 would go out as a signed integer and change
    // the signal's signature.
    service_->send(Signal(QStringLiteral("NotificationClosed")) << id << 2u);
}

void PrivateBus::StrangerInvokesAction(uint id, const QString& key) {
    stranger_->send(Signal(QStringLiteral("ActionInvoked")) << id << key);
    // The daemon answers in the order it reads: once this answer is in, the
    // signal has been routed ahead of anything the service sends later.
    stranger_->interface()->isServiceRegistered(QLatin1String(TNotifier::kService));
}
