// A server whose session bus cannot be reached: the bus interface is off,
// the log says so once and why, and the server downloads as before.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include "ServerForm.h"
#include "bus/BusService.h"
#include "http/TestHttpServer.h"

namespace {

class BusInterfaceOff : public ServerForm {};

TEST_F(BusInterfaceOff, WithoutASessionBusTheLogSaysSoOnceAndJobsStillRun) {
    const QString address = QString::fromStdString("unix:path=" + dir + "/no-session-bus");
    const QDBusConnection none = QDBusConnection::connectToBus(address, QStringLiteral("no-session-bus"));
    ASSERT_FALSE(none.isConnected());
    form->StartBusInterface(none);
    EXPECT_EQ(form->busService, nullptr);

    TestHttpServer http;
    http.SetRoute("/a.bin", TestRoute::Pattern(4000));
    Download(http.Url("/a.bin"));
    ASSERT_GE(RunToIdle(), 0);
    EXPECT_TRUE(BodyIs(OutDir() + "/a.bin", 4000));
    int said = 0;
    for (const QString& line : NewLog())
        said += line.startsWith(QStringLiteral("Bus interface off: no session bus"));
    EXPECT_EQ(said, 1);
    QDBusConnection::disconnectFromBus(QStringLiteral("no-session-bus"));
}

}  // namespace
