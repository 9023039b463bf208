// Desktop notifications over a private D-Bus session bus (a real
// dbus-daemon started by the test) to a stand-in notification service.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "window/Notifier.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

// Records every call made to it and answers Notify with an id.
class StandInNotifications : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls.push_back(message);
        connection.send(message.createReply(QVariantList{QVariant(1u)}));
        return true;
    }
    std::vector<QDBusMessage> calls;
};

// A private bus with the stand-in service on it.
class PrivateBus {
public:
    PrivateBus() : dir_(MakeTempDir("hopvane-bus")) {
        address_ = "unix:path=" + dir_ + "/bus";
        std::ofstream(dir_ + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>" << address_ << "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        daemon_ = std::make_unique<ChildProcess>(
            kDaemon, std::vector<std::string>{"--config-file=" + dir_ + "/bus.conf", "--nofork"},
            std::map<std::string, std::string>{});
        if (!WaitUntil([&] { return fs::exists(dir_ + "/bus"); }, 10s)) return;
        // The socket's file appears when the daemon binds it, a moment before
        // it listens: a connection refused then is tried again.
        service_ = Connect(QStringLiteral("stand-in"));
        client_ = Connect(QStringLiteral("hopvane"));
        ready_ = service_->isConnected() && client_->isConnected() &&
                 service_->registerVirtualObject(QLatin1String(TNotifier::kPath), &stand_) &&
                 service_->registerService(QLatin1String(TNotifier::kService));
    }
    ~PrivateBus() {
        if (service_) QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
        if (client_) QDBusConnection::disconnectFromBus(QStringLiteral("hopvane"));
        service_.reset();
        client_.reset();
        daemon_.reset();
        RemoveTree(dir_);
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    const QDBusConnection& client() const { return *client_; }
    // Lets the event loop deliver calls until `count` have come or 10 s pass.
    bool WaitForCalls(std::size_t count) {
        QElapsedTimer timer;
        timer.start();
        while (stand_.calls.size() < count && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return stand_.calls.size() >= count;
    }
    std::vector<QDBusMessage>& calls() { return stand_.calls; }

private:
    std::unique_ptr<QDBusConnection> Connect(const QString& name) const {
        auto connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(address_), name));
        WaitUntil([&] {
            if (connection->isConnected()) return true;
            QDBusConnection::disconnectFromBus(name);
            *connection = QDBusConnection::connectToBus(QString::fromStdString(address_), name);
            return connection->isConnected();
        }, 10s);
        return connection;
    }

    std::string dir_, address_;
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<QDBusConnection> service_, client_;
    StandInNotifications stand_;
    bool ready_ = false;
};

TEST(Notifier, SendsTheFreedesktopNotifyCallWithItsBodyEscaped) {
    ASSERT_TRUE(fs::exists(kDaemon)) << "dbus-daemon is missing: run scripts/install-deps.sh";
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    TNotifier notifier(bus.client());
    notifier.Notify(QStringLiteral("Download finished"), QStringLiteral("a<b>&c.bin\nin /tmp"));
    ASSERT_TRUE(bus.WaitForCalls(1));
    const QDBusMessage& call = bus.calls()[0];
    EXPECT_EQ(call.interface(), QLatin1String(TNotifier::kService));
    EXPECT_EQ(call.member(), QStringLiteral("Notify"));
    const QList<QVariant> args = call.arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), QStringLiteral("Hopvane"));
    EXPECT_EQ(args[1].toUInt(), 0u);
    EXPECT_EQ(args[2].toString(), QStringLiteral("hopvane"));
    EXPECT_EQ(args[3].toString(), QStringLiteral("Download finished"));
    // Services read the body as markup: a name must not become a tag.
    EXPECT_EQ(args[4].toString(), QStringLiteral("a&lt;b&gt;&amp;c.bin\nin /tmp"));
    EXPECT_EQ(args[7].toInt(), -1);
}

struct WantedCase {
    const char* name;
    const char* platform;
    bool bus;
    bool wanted;
};

TEST(Notifier, WantedOnlyOnARealDisplayWithASessionBus) {
    const WantedCase cases[] = {
        {"Offscreen", "offscreen", true, false}, {"Minimal", "minimal", true, false},
        {"XWithBus", "xcb", true, true},         {"WaylandWithBus", "wayland", true, true},
        {"XWithoutBus", "xcb", false, false},
    };
    for (const WantedCase& c : cases)
        EXPECT_EQ(TNotifier::Wanted(QString::fromLatin1(c.platform), c.bus), c.wanted) << c.name;
}

TEST(Notifier, NoneOnTheOffscreenPlatformEvenWithASessionBus) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    // A session bus is there to be had, but this test process runs
    // offscreen, as a headless server does.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    EXPECT_EQ(TNotifier::ForThisSession(), nullptr);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_TRUE(bus.calls().empty());
}

class NotifiedDownload : public ServerForm {
protected:
    TestHttpServer http;
};

TEST_F(NotifiedDownload, FinishNamesFileAndFolderAndAFailureNamesTheUrlAndWhy) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    form->notifier = std::make_unique<TNotifier>(bus.client());
    http.SetRoute("/report.pdf", TestRoute::Pattern(2000));
    http.SetRoute("/missing.pdf", TestRoute::Error(404));

    Download(http.Url("/report.pdf"));
    ASSERT_GT(RunToIdle(), 0);
    ASSERT_TRUE(bus.WaitForCalls(1));
    EXPECT_EQ(bus.calls()[0].arguments()[3].toString(), QStringLiteral("Download finished"));
    EXPECT_EQ(bus.calls()[0].arguments()[4].toString(), "report.pdf\nin " + From8Bit(OutDir()));

    Download(http.Url("/missing.pdf"));
    ASSERT_GT(RunToIdle(), 0);
    ASSERT_TRUE(bus.WaitForCalls(2));
    EXPECT_EQ(bus.calls()[1].arguments()[3].toString(), QStringLiteral("Download failed"));
    EXPECT_EQ(bus.calls()[1].arguments()[4].toString(), From8Bit(http.Url("/missing.pdf")) + "\nHTTP 404 Not Found");
    form->notifier.reset();
}

}  // namespace
