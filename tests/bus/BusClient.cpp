/*
 * Drives the server's bus interface over a private connection and keeps a history of the signals
 * that come back. Method calls block for their answer. Signals reach the two slots only while this
 * thread's event loop runs, which here means inside PumpUntil, and the slots append them to the
 * vectors that the waiting and query methods read. So a test calls Listen before the action whose
 * signals it wants, then waits.
 */
#include "BusClient.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <atomic>
#include <vector>

#include "bus/BusWire.h"

namespace {

QString FreshName() {
    // Qt finds connections by name, and connectToBus with a name already in use gives back the
    // existing connection, so each client takes a new number: bus-client-0, then bus-client-1.
    static std::atomic<int> counter{0};
    return QStringLiteral("bus-client-%1").arg(counter++);
}

}  // namespace

BusClient::BusClient(const std::string& address)
    : name_(FreshName()), bus_(QDBusConnection::connectToBus(QString::fromStdString(address), name_)) {
    RegisterBusTypes();
}

BusClient::~BusClient() {
    // The connection's own thread tears it down once its last reference
    // goes, and then walks the connections of the objects it served, this
    // one included, while this thread destroys it. So the hooks on this
    // object go here, while it lives, and the connection itself is kept
    // (unused) until the process ends.
    const QString service = QLatin1String(kBusService), path = QLatin1String(kBusPath),
                  interface = QLatin1String(kBusInterface);
    // The arguments must match those in Listen exactly, or the hook stays in place.
    bus_.disconnect(service, path, interface, QStringLiteral("StateChanged"), this, SLOT(StateChanged(QDBusMessage)));
    bus_.disconnect(service, path, interface, QStringLiteral("Progress"), this, SLOT(Progress(QDBusMessage)));
    // A heap vector that is never deleted, so no static destructor drops these references at exit
    // either.
    static auto* kept = new std::vector<QDBusConnection>;
    kept->push_back(bus_);
}

bool BusClient::WaitForServer() {
    return PumpUntil(
        [this] { return bus_.interface()->isServiceRegistered(QLatin1String(kBusService)).value(); });
}

bool BusClient::Listen() {
    const QString service = QLatin1String(kBusService), path = QLatin1String(kBusPath),
                  interface = QLatin1String(kBusInterface);
    // If the first hook fails, && skips the second.
    return bus_.connect(service, path, interface, QStringLiteral("StateChanged"), this,
                        SLOT(StateChanged(QDBusMessage))) &&
           bus_.connect(service, path, interface, QStringLiteral("Progress"), this,
                        SLOT(Progress(QDBusMessage)));
}

// Blocking this way runs no event loop: signals that come during the call are recorded at the next
// pump.
QDBusMessage BusClient::Call(const QString& member, const QList<QVariant>& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kBusService), QLatin1String(kBusPath),
                                                       QLatin1String(kBusInterface), member);
    call.setArguments(args);
    // Generous: a sanitizer build on a loaded machine answers slowly.
    return bus_.call(call, QDBus::Block, 30000);
}

std::uint64_t BusClient::Add(const std::string& url, const QVariantMap& options, QString* error) {
    const QDBusMessage answer = Call(QStringLiteral("Add"), {QString::fromStdString(url), options});
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1) {
        if (error) *error = answer.errorName();
        return 0;
    }
    return answer.arguments()[0].toULongLong();
}

std::vector<BusRow> BusClient::List() {
    const QDBusMessage answer = Call(QStringLiteral("List"));
    // A failed call and an empty list look the same to the caller.
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1) return {};
    const QList<BusRow> rows = qdbus_cast<QList<BusRow>>(answer.arguments()[0]);
    return std::vector<BusRow>(rows.begin(), rows.end());
}

BusRow BusClient::Row(std::uint64_t id) {
    for (const BusRow& row : List())
        if (row.id == id) return row;
    return BusRow();
}

bool BusClient::PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Searches the whole history, so a state signalled before this call satisfies it at once.
bool BusClient::WaitForState(std::uint64_t id, const std::string& state) {
    return PumpUntil([&] {
        for (const StateSignal& s : states_)
            if (s.id == id && s.state == state) return true;
        return false;
    });
}

std::vector<std::string> BusClient::StatesOf(std::uint64_t id) const {
    std::vector<std::string> states;
    for (const StateSignal& s : states_)
        if (s.id == id) states.push_back(s.state);
    return states;
}

std::vector<BusClient::ProgressSignal> BusClient::ProgressOf(std::uint64_t id) const {
    std::vector<ProgressSignal> progress;
    for (const ProgressSignal& p : progress_)
        if (p.id == id) progress.push_back(p);
    return progress;
}

void BusClient::StateChanged(const QDBusMessage& signal) {
    const QList<QVariant> args = signal.arguments();
    // The signature, one 64-bit number and two strings, is checked before indexing, so args[0] to
    // args[2] exist.
    if (signal.signature() != QLatin1String("tss")) return;
    states_.push_back(
        {args[0].toULongLong(), args[1].toString().toStdString(), args[2].toString().toStdString()});
}

void BusClient::Progress(const QDBusMessage& signal) {
    const QList<QVariant> args = signal.arguments();
    if (signal.signature() != QLatin1String("tttt")) return;
    // The time is taken when the slot runs, so a signal held up behind a blocking call is stamped
    // late.
    progress_.push_back({args[0].toULongLong(), args[1].toULongLong(), args[2].toULongLong(),
                         args[3].toULongLong(), std::chrono::steady_clock::now()});
}
