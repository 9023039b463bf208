// Desktop notifications over a private D-Bus session bus (a real
// dbus-daemon started by the test) to a stand-in notification service:
// their texts, and that none are sent offscreen.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "PrivateBus.h"
#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "window/Notifier.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Works without a form: the notifier talks straight to the private bus, and the message the
// service received is checked argument by argument.
TEST(Notifier, SendsTheFreedesktopNotifyCallWithItsBodyEscaped) {
    ASSERT_TRUE(fs::exists(kDbusDaemon)) << "dbus-daemon is missing: run scripts/install-deps.sh";
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    TNotifier notifier(bus.client());
    // Holds the three characters that markup gives a meaning, and a newline that must come through
    // as it is.
    notifier.Notify(QStringLiteral("Download finished"), QStringLiteral("a<b>&c.bin\nin /tmp"));
    ASSERT_TRUE(bus.WaitForNotifies(1));
    const QDBusMessage call = bus.NotifyCalls()[0];
    EXPECT_EQ(call.interface(), QLatin1String(TNotifier::kService));
    EXPECT_EQ(call.member(), QStringLiteral("Notify"));
    const QList<QVariant> args = call.arguments();
    // Fatal, since the lines below index up to args[7].
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), QStringLiteral("Hopvane"));
    EXPECT_EQ(args[1].toUInt(), 0u);
    EXPECT_EQ(args[2].toString(), QStringLiteral("hopvane"));
    EXPECT_EQ(args[3].toString(), QStringLiteral("Download finished"));
    // Services read the body as markup: a name must not become a tag.
    EXPECT_EQ(args[4].toString(), QStringLiteral("a&lt;b&gt;&amp;c.bin\nin /tmp"));
    EXPECT_EQ(args[7].toInt(), -1);
}

// The inputs and the expected answer of Wanted: the Qt platform's name, and whether there is a
// session bus.
struct WantedCase {
    const char* name;
    const char* platform;
    bool bus;
    bool wanted;
};

// Wanted takes the platform's name and the bus as arguments, so real displays can be checked from
// a process that has none. With "xcb" the bus alone decides; with "offscreen" even a bus does not
// help.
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
    // Stricter than finding no Notify: the service must not have been called for anything, its
    // capabilities included.
    EXPECT_TRUE(bus.calls().empty());
}

class NotifiedDownload : public ServerForm {
protected:
    TestHttpServer http;
};

TEST_F(NotifiedDownload, FinishNamesFileAndFolderAndAFailureNamesTheUrlAndWhy) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    // The bus is a local of this test, not a fixture member as in other tests, which is why the
    // notifier has to be let go by hand at the end.
    form->notifier = std::make_unique<TNotifier>(bus.client());
    http.SetRoute("/report.pdf", TestRoute::Pattern(2000));
    http.SetRoute("/missing.pdf", TestRoute::Error(404));

    Download(http.Url("/report.pdf"));
    ASSERT_GT(RunToIdle(), 0);
    ASSERT_TRUE(bus.WaitForNotifies(1));
    EXPECT_EQ(bus.NotifyCalls()[0].arguments()[3].toString(), QStringLiteral("Download finished"));
    EXPECT_EQ(bus.NotifyCalls()[0].arguments()[4].toString(), "report.pdf\nin " + From8Bit(OutDir()));

    Download(http.Url("/missing.pdf"));
    ASSERT_GT(RunToIdle(), 0);
    // Counts from the start of the bus, so the second download waits for 2 and its call is at
    // index 1.
    ASSERT_TRUE(bus.WaitForNotifies(2));
    EXPECT_EQ(bus.NotifyCalls()[1].arguments()[3].toString(), QStringLiteral("Download failed"));
    EXPECT_EQ(bus.NotifyCalls()[1].arguments()[4].toString(), From8Bit(http.Url("/missing.pdf")) + "\nHTTP 404 Not Found");
    // The bus is destroyed when this function returns, before the fixture takes down the form, so
    // the notifier must give up its connection now.
    form->notifier.reset();
}

}  // namespace
