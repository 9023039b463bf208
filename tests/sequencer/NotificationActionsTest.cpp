// The actions on a download's desktop notification, over a private session
// bus to a stand-in notification service: offered only where the service
// offers actions; Retry queues a failed download again; Open and Open folder
// hand the published file and its folder to the opener, never a link put in
// its place; only the service's own signals count.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "PrivateBus.h"
#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "ui/TextCodec.h"
#include "window/Notifier.h"

namespace fs = std::filesystem;

// Readable failure messages for URLs.
inline void PrintTo(const QUrl& url, std::ostream* os) {
    *os << url.toString().toStdString();
}

namespace {

// A server's window whose notifier talks to the stand-in service, with the
// opener replaced by a list of what it was given.
class NotifiedForm : public ServerForm {
protected:
    // Order matters here: the bus and the service's capabilities first, then the notifier, then
    // the wait for its answer, so that the first download of a test already meets a notifier that
    // knows what it may offer.
    void SetUp() override {
        ServerForm::SetUp();
        // A fatal failure in the base leaves just the base's function, so without this check the
        // code below could go on with a form that was not set up.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(fs::exists(kDbusDaemon)) << "dbus-daemon is missing: run scripts/install-deps.sh";
        bus = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus->ready());
        // The notifier asks the service for these once, so the answer has to be in place before
        // the notifier exists. The virtual call reaches a derived fixture's list because SetUp
        // runs after construction.
        bus->service().capabilities = Capabilities();
        form->UseNotifier(std::make_unique<TNotifier>(bus->client()));
        // Records the URL and reports success, so no real program is started by a test.
        form->openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        // The service's reply arrives through the event loop. Without this wait, a notification
        // could go out before the notifier knows that actions are offered.
        ASSERT_TRUE(PrivateBus::PumpUntil([&] { return form->notifier->CapabilitiesKnown(); }));
        http.SetRoute("/a.bin", TestRoute::Pattern(1000));
        http.SetRoute("/b.bin", TestRoute::Pattern(2000));
    }
    // The notifier holds the bus's client connection, so it goes first, then the bus, then the
    // form. The form is checked because SetUp may have failed before making it.
    void TearDown() override {
        if (form) form->notifier.reset();
        bus.reset();
        ServerForm::TearDown();
    }
    virtual QStringList Capabilities() const { return {QStringLiteral("actions"), QStringLiteral("body")}; }

    // Downloads `path` to its end and waits until its notification is
    // known to the notifier; returns the notification's id.
    uint DownloadAndNotify(const std::string& path) {
        // Counting from what is already there lets a test call this several times, each call
        // waiting for its own notification.
        const std::size_t before = bus->service().notifyIds.size();
        Download(http.Url(path));
        EXPECT_GE(RunToIdle(), 0);
        EXPECT_TRUE(bus->WaitForNotifies(before + 1));
        // That the service got the call is not enough: the notifier learns the id from the reply,
        // and until then it could not match an action to the download.
        EXPECT_TRUE(PrivateBus::PumpUntil([&] { return form->notifier->RoutedNotifications() >= before + 1; }));
        // The checks above do not stop the function, so an empty list must be handled here; it
        // gives 0.
        return bus->service().notifyIds.empty() ? 0 : bus->service().notifyIds.back();
    }
    // Waits for at least count URLs. A test that must rule out extra ones has to check the size or
    // the contents of the list as well.
    bool WaitOpened(std::size_t count) {
        return PrivateBus::PumpUntil([&] { return opened.size() >= count; });
    }
    QUrl FileUrl(const std::string& path) const { return QUrl::fromLocalFile(From8Bit(path)); }

    TestHttpServer http;
    std::unique_ptr<PrivateBus> bus;
    std::vector<QUrl> opened;
};

struct OfferCase {
    const char* name;
    QStringList capabilities;
    QStringList finishedActions;
    QStringList failedActions;
};

class NotificationOffer : public NotifiedForm, public ::testing::WithParamInterface<OfferCase> {
protected:
    // The base's SetUp calls this, so the case's list is with the service before the notifier asks
    // for it.
    QStringList Capabilities() const override { return GetParam().capabilities; }
};

// One finished and one failed download per capability list. The actions may differ between the
// cases; the other arguments of the Notify call must be the same in all of them.
TEST_P(NotificationOffer, ActionsComeOnlyWhereTheServiceOffersThemAndTheRestOfTheCallStays) {
    http.SetRoute("/missing.bin", TestRoute::Error(404));
    Download(http.Url("/a.bin"));
    ASSERT_GE(RunToIdle(), 0);
    Download(http.Url("/missing.bin"));
    ASSERT_GE(RunToIdle(), 0);
    ASSERT_TRUE(bus->WaitForNotifies(2));

    const std::vector<QDBusMessage> notifies = bus->NotifyCalls();
    ASSERT_EQ(notifies.size(), 2u);
    for (const QDBusMessage& call : notifies) {
        // In D-Bus notation: the application's name, the id to replace, icon, summary and body,
        // then the list of actions, the map of hints and the timeout.
        EXPECT_EQ(call.signature(), QStringLiteral("susssasa{sv}i"));
        const QList<QVariant> args = call.arguments();
        EXPECT_EQ(args[0].toString(), QStringLiteral("Hopvane"));
        // An id of 0 replaces nothing, so the second download's notification does not overwrite
        // the first one's.
        EXPECT_EQ(args[1].toUInt(), 0u);
        EXPECT_EQ(args[2].toString(), QStringLiteral("hopvane"));
        EXPECT_TRUE(qdbus_cast<QVariantMap>(args[6]).isEmpty());
        // -1 leaves it to the service how long the notification stays.
        EXPECT_EQ(args[7].toInt(), -1);
    }
    EXPECT_EQ(notifies[0].arguments()[3].toString(), QStringLiteral("Download finished"));
    EXPECT_EQ(notifies[0].arguments()[4].toString(), "a.bin\nin " + From8Bit(OutDir()));
    EXPECT_EQ(notifies[0].arguments()[5].toStringList(), GetParam().finishedActions);
    EXPECT_EQ(notifies[1].arguments()[3].toString(), QStringLiteral("Download failed"));
    EXPECT_EQ(notifies[1].arguments()[4].toString(), From8Bit(http.Url("/missing.bin")) + "\nHTTP 404 Not Found");
    EXPECT_EQ(notifies[1].arguments()[5].toStringList(), GetParam().failedActions);

    // The service is asked what it offers once, not at every notification.
    int asked = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const QDBusMessage& call : bus->calls()) asked += call.member() == QLatin1String("GetCapabilities");
    EXPECT_EQ(asked, 1);
}

// The protocol's list goes in pairs, a key and then its label: the service shows "Open" and sends
// back "open". The order is part of what is compared.
const QStringList kOpenBoth{QStringLiteral("open"), QStringLiteral("Open"), QStringLiteral("open-folder"),
                            QStringLiteral("Open folder")};
const QStringList kRetry{QStringLiteral("retry"), QStringLiteral("Retry")};

// "WithoutActions" offers other capabilities, so that a check for a non-empty list in place of one
// for "actions" would be caught.
INSTANTIATE_TEST_SUITE_P(
    Capabilities, NotificationOffer,
    ::testing::Values(OfferCase{"WithActions", {QStringLiteral("body"), QStringLiteral("actions")}, kOpenBoth, kRetry},
                      OfferCase{"WithoutActions", {QStringLiteral("body"), QStringLiteral("body-markup")}, {}, {}},
                      OfferCase{"NothingOffered", {}, {}, {}}),
    [](const ::testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

class NotificationActions : public NotifiedForm {};

TEST_F(NotificationActions, RetryOnAFailedDownloadQueuesItAgainAndTheFileArrivesOnceTheServerIsMended) {
    http.SetRoute("/late.bin", TestRoute::Error(404));
    const uint failedNote = DownloadAndNotify("/late.bin");
    // Kept because a retry does not reuse the row: the failed one leaves the list and the new job
    // gets its own id.
    const std::uint64_t failedId = form->Downloads().Current().id;
    ASSERT_EQ(form->Downloads().Current().outcome, TDownload::Outcome::Failed);

    http.SetRoute("/late.bin", TestRoute::Pattern(4000));
    bus->InvokeAction(failedNote, QStringLiteral("retry"));
    // The action travels over the bus, so events are pumped until the failed row is gone. Going on
    // at once could find the form idle before the retry has been queued.
    ASSERT_TRUE(PrivateBus::PumpUntil([&] { return form->Downloads().Find(failedId) == nullptr; }));
    ASSERT_GE(RunToIdle(), 0);
    EXPECT_TRUE(BodyIs(OutDir() + "/late.bin", 4000));
    ASSERT_TRUE(bus->WaitForNotifies(2));
    EXPECT_EQ(bus->NotifyCalls()[1].arguments()[3].toString(), QStringLiteral("Download finished"));
    const std::uint64_t finishedId = form->Downloads().Current().id;
    // Both notifications are still routed, the failed one too, so the repeated retry below really
    // reaches the code that looks for its row.
    ASSERT_TRUE(PrivateBus::PumpUntil([&] { return form->notifier->RoutedNotifications() >= 2; }));
    // The number of requests before the stale retries; the last line of the test compares with it
    // to show that nothing more was fetched.
    const std::size_t requests = http.Requests("/late.bin").size();

    // Retry once more on the old notification (its row is gone) and on the
    // finished one: nothing is queued. The open after them shows they were
    // handled.
    bus->InvokeAction(failedNote, QStringLiteral("retry"));
    bus->InvokeAction(bus->service().notifyIds[1], QStringLiteral("retry"));
    bus->InvokeAction(bus->service().notifyIds[1], QStringLiteral("open"));
    ASSERT_TRUE(WaitOpened(1));
    EXPECT_EQ(form->Downloads().WaitingCount(), 0u);
    EXPECT_EQ(form->Downloads().ActiveCount(), 0u);
    ASSERT_NE(form->Downloads().Find(finishedId), nullptr);
    EXPECT_EQ(form->Downloads().Find(finishedId)->outcome, TDownload::Outcome::Finished);
    // Waiting jobs are dispatched on a tick, so one more tick would start a job that had wrongly
    // been queued.
    Tick();
    EXPECT_EQ(http.Requests("/late.bin").size(), requests);
}

TEST_F(NotificationActions, OpenAndOpenFolderHandThePublishedFileAndItsFolderToTheOpener) {
    const uint note = DownloadAndNotify("/a.bin");
    bus->InvokeAction(note, QStringLiteral("open"));
    ASSERT_TRUE(WaitOpened(1));
    EXPECT_EQ(opened[0], FileUrl(OutDir() + "/a.bin"));
    EXPECT_TRUE(opened[0].isLocalFile());

    bus->InvokeAction(note, QStringLiteral("open-folder"));
    ASSERT_TRUE(WaitOpened(2));
    // The folder itself is handed over, not the file in it.
    EXPECT_EQ(opened[1], FileUrl(OutDir()));
    EXPECT_TRUE(BodyIs(OutDir() + "/a.bin", 1000));  // opening changes nothing on disk
}

TEST_F(NotificationActions, ALinkPutInPlaceOfThePublishedFileIsNotOpened) {
    const uint note = DownloadAndNotify("/a.bin");
    const std::string path = OutDir() + "/a.bin";
    // The link gets an existing target, so the refusal must come from its being a link and not
    // from a file that cannot be found.
    std::ofstream(dir + "/elsewhere.desktop") << "[Desktop Entry]\n";
    fs::remove(path);
    fs::create_symlink(dir + "/elsewhere.desktop", path);

    bus->InvokeAction(note, QStringLiteral("open"));
    bus->InvokeAction(note, QStringLiteral("open-folder"));  // handled after the open
    ASSERT_TRUE(WaitOpened(1));
    // Two actions but one URL: the open was refused, while the folder is still opened although the
    // file in it was replaced.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], FileUrl(OutDir()));
    EXPECT_TRUE(NewLog().contains(From8Bit("Not opened: " + path + " (it is a link now)"))) << NewLog().join('\n').toStdString();
}

TEST_F(NotificationActions, OnlyTheServiceItselfPicksAnActionAndAClosedNotificationHasNone) {
    const uint first = DownloadAndNotify("/a.bin");
    const uint second = DownloadAndNotify("/b.bin");

    // Carries the same id and action as a real signal, so just the sender tells them apart.
    bus->StrangerInvokesAction(first, QStringLiteral("open"));  // another peer on the bus
    // Closing must drop the notifier's route for this id. The action sent next for the same id
    // then finds nothing to open.
    bus->Close(first);
    bus->InvokeAction(first, QStringLiteral("open"));
    bus->InvokeAction(second, QStringLiteral("open"));
    ASSERT_TRUE(WaitOpened(1));
    // Comparing the whole list shows that neither the stranger's action nor the one on the closed
    // notification opened a.bin.
    EXPECT_EQ(opened, (std::vector<QUrl>{FileUrl(OutDir() + "/b.bin")}));
    // Of the two notifications, the open one is left.
    EXPECT_EQ(form->notifier->RoutedNotifications(), 1u);
}

}  // namespace
