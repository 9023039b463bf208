#pragma once
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ChildProcess;

// Where dbus-daemon is expected (scripts/install-deps.sh installs it).
inline constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";

// A stand-in notification service: records every call made to it, answers
// GetCapabilities with `capabilities` and Notify with a fresh id.
class StandInNotifications : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    QStringList capabilities{QStringLiteral("body")};
    std::vector<QDBusMessage> calls;
    // The ids the Notify calls among `calls` were answered with, in order.
    std::vector<uint> notifyIds;

private:
    uint nextId_ = 41;
};

// A private session bus (a real dbus-daemon in a temporary folder) with the
// stand-in service on it and a connection for the program under test.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    const QDBusConnection& client() const { return *client_; }
    StandInNotifications& service() { return stand_; }
    std::vector<QDBusMessage>& calls() { return stand_.calls; }
    // The Notify calls among calls(), in order.
    std::vector<QDBusMessage> NotifyCalls() const;

    // Lets the event loop run until `done` holds; false after 20 s.
    static bool PumpUntil(const std::function<bool()>& done);
    // Lets the event loop deliver calls until `count` have come.
    bool WaitForCalls(std::size_t count);
    bool WaitForNotifies(std::size_t count);

    // The service says `key` was picked on notification `id` / that it was
    // closed.
    void InvokeAction(uint id, const QString& key);
    void Close(uint id);
    // Another peer on the bus (not the service) sends the same signal; it
    // has reached the bus daemon when this returns.
    void StrangerInvokesAction(uint id, const QString& key);

private:
    std::unique_ptr<QDBusConnection> Connect(const QString& name) const;

    std::string dir_, address_;
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<QDBusConnection> service_, client_, stranger_;
    StandInNotifications stand_;
    bool ready_ = false;
};
