#pragma once
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus/BusRow.h"

// A script's side of Hopvane's session-bus interface, for tests: calls
// through a connection of its own to a private bus, and every signal of
// the interface as it came, with the time it came.
class BusClient : public QObject {
    Q_OBJECT

public:
    struct StateSignal {
        std::uint64_t id;
        std::string state, reason;
    };
    struct ProgressSignal {
        std::uint64_t id, bytes, total, speed;
        std::chrono::steady_clock::time_point at;
    };

    explicit BusClient(const std::string& address);
    ~BusClient() override;

    bool connected() const { return bus_.isConnected(); }
    // Waits until a server owns the interface's name; false after 20 s.
    bool WaitForServer();
    // Listens to the interface's signals from now on.
    bool Listen();

    // A call of the interface's method `member`; the answer (an error one
    // included).
    QDBusMessage Call(const QString& member, const QList<QVariant>& args = {});
    // Add: the new id, or 0 with the error's name in `error`.
    std::uint64_t Add(const std::string& url, const QVariantMap& options, QString* error = nullptr);
    std::vector<BusRow> List();
    // The row with this id in List(), or a row with id 0.
    BusRow Row(std::uint64_t id);

    // Lets the event loop deliver signals until `done` holds; false after 30 s.
    static bool PumpUntil(const std::function<bool()>& done);
    // Until a StateChanged of download `id` to `state` has come.
    bool WaitForState(std::uint64_t id, const std::string& state);
    // The states download `id` was signalled in, in order.
    std::vector<std::string> StatesOf(std::uint64_t id) const;
    std::vector<ProgressSignal> ProgressOf(std::uint64_t id) const;

    const QDBusConnection& connection() const { return bus_; }

private Q_SLOTS:
    void StateChanged(const QDBusMessage& signal);
    void Progress(const QDBusMessage& signal);

private:
    QString name_;
    QDBusConnection bus_;
    std::vector<StateSignal> states_;
    std::vector<ProgressSignal> progress_;
};
