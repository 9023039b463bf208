// The session-bus interface of a real server (the built program, offscreen)
// on a private dbus-daemon started by the test, called as a script would:
// jobs added, listed, paused, resumed, cancelled, retried and removed, and
// the signals that tell each change.
#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "BusClient.h"
#include "SessionBusDaemon.h"
#include "bus/BusWire.h"
#include "checksum/Digest.h"
#include "e2e/ServerProcess.h"
#include "http/TestBody.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The suite drives a running server over D-Bus and compares what the bus tells with what really
// happened. SetUp builds a chain in which each link needs the one before: the bus daemon gives the
// address, the server is started with that address, and the client waits for the server's name and
// subscribes before a job exists. The tests then add jobs whose bodies come from the local HTTP
// server, wait on state signals, and check rows, the recorded HTTP requests and the files in the
// output folder. TearDown takes the chain apart from the client end.
class BusInterfaceTest : public ::testing::Test {
protected:
    // Each ASSERT returns from SetUp at once, so the later members stay null; GoogleTest then
    // skips the test body but still runs TearDown, which has to cope with that.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kDbusDaemonExe)) << "dbus-daemon is missing: run scripts/install-deps.sh";
        daemon_ = std::make_unique<SessionBusDaemon>();
        ASSERT_FALSE(daemon_->address().empty()) << "the private session bus did not start";
        install_ = std::make_unique<PrivateInstall>(HOPVANE_EXE);
        out_ = MakeTempDir("hopvane-bus-out");
        // The private bus address is laid over the install's own environment, so that server and
        // client meet on the same bus instead of the one of the login session.
        auto env = install_->Env();
        env["DBUS_SESSION_BUS_ADDRESS"] = daemon_->address();
        server_ = std::make_unique<ServerProcess>(*install_, install_->exe(), env);
        ASSERT_TRUE(server_->WaitServing());
        client_ = std::make_unique<BusClient>(daemon_->address());
        ASSERT_TRUE(client_->connected());
        ASSERT_TRUE(client_->WaitForServer()) << "the server never took its name on the bus";
        // D-Bus does not replay signals to a late subscriber. Subscribing here, before a job is
        // added, is what lets a test see the first "waiting" of its download.
        ASSERT_TRUE(client_->Listen());
    }
    void TearDown() override {
        client_.reset();
        // Null when SetUp stopped early, for example because no bus came up.
        if (server_) {
            server_->process().Signal(SIGTERM);
            // The server gets up to 20 seconds to end after SIGTERM. Its error output is printed
            // just for a failed test, where it helps to explain the failure.
            const ProcessResult ended = server_->process().Wait(20s);
            if (HasFailure()) std::fprintf(stderr, "server: %s\n", ended.err.c_str());
        }
        // The server goes before the install it was started from, and the bus goes last, so
        // neither is taken away while the server still uses it.
        server_.reset();
        install_.reset();
        daemon_.reset();
        if (!out_.empty()) RemoveTree(out_);
    }

    QVariantMap IntoOut() const { return {{QStringLiteral("folder"), QString::fromStdString(out_)}}; }
    // Returns 0 when the job was refused. The EXPECT records the server's error text but does not
    // stop the test, so callers assert on the id before they wait for its states.
    std::uint64_t AddInto(const std::string& path) {
        QString error;
        const std::uint64_t id = client_->Add(http_.Url(path), IntoOut(), &error);
        EXPECT_NE(id, 0u) << error.toStdString();
        return id;
    }
    // Error name of the answer to `member` with download `id`; empty when it succeeded.
    std::string ErrorOf(const char* member, std::uint64_t id) {
        // Qt D-Bus sends qulonglong as the bus's 64-bit unsigned type. std::uint64_t can be a
        // different C++ type (unsigned long on 64-bit Linux), hence the cast before it goes into
        // the QVariant.
        const QDBusMessage answer =
            client_->Call(QLatin1String(member), {QVariant::fromValue(qulonglong(id))});
        return answer.type() == QDBusMessage::ErrorMessage ? answer.errorName().toStdString() : std::string();
    }

    // Built with the fixture, so routes and URLs are ready before SetUp runs. As the first member
    // it is destroyed last, after TearDown has ended the server that downloads from it.
    TestHttpServer http_;
    std::unique_ptr<SessionBusDaemon> daemon_;
    std::unique_ptr<PrivateInstall> install_;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<BusClient> client_;
    std::string out_;
};

TEST_F(BusInterfaceTest, AnAddedJobIsListedRunsAndIsToldFinished) {
    constexpr std::uint64_t kLength = 300'000;
    http_.SetRoute("/small.bin", TestRoute::Pattern(kLength));
    const std::uint64_t id = AddInto("/small.bin");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(client_->WaitForState(id, "finished"));
    const std::vector<std::string> states = client_->StatesOf(id);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "waiting");
    EXPECT_EQ(states.back(), "finished");
    // Looked for anywhere in the list, since words such as "starting" or "finishing" may stand
    // between the first state and the last.
    EXPECT_NE(std::find(states.begin(), states.end(), "downloading"), states.end());

    const BusRow row = client_->Row(id);
    EXPECT_EQ(row.url, http_.Url("/small.bin"));
    EXPECT_EQ(row.state, "finished");
    EXPECT_EQ(row.path, out_ + "/small.bin");
    EXPECT_EQ(row.bytes, kLength);
    EXPECT_EQ(row.total, kLength);
    EXPECT_EQ(row.reason, "");
    EXPECT_TRUE(HoldsTestBody(out_ + "/small.bin", kLength));
}

// As --checksum does: the file is checked at its finish and kept either way.
TEST_F(BusInterfaceTest, AJobsChecksumIsCheckedAtItsFinishAndAMismatchFailsIt) {
    constexpr std::uint64_t kLength = 200'000;
    http_.SetRoute("/good.bin", TestRoute::Pattern(kLength));
    http_.SetRoute("/bad.bin", TestRoute::Pattern(kLength));
    // The expected digest is computed here over the same byte pattern the route serves, one byte
    // at a time, so it does not depend on the server's own result.
    TDigest digest(TDigestKind::Sha256);
    for (std::uint64_t i = 0; i < kLength; ++i) {
        const unsigned char byte = TestBody::Byte(i);
        digest.Update(&byte, 1);
    }
    const std::string right = digest.FinishHex();
    std::string wrong = right;
    // Changes one hex digit to another: a leading 'f' becomes '0', anything else becomes 'f'. The
    // text keeps its length and stays well formed, so the job is queued and fails at the
    // comparison, not at the option check.
    wrong[0] = wrong[0] == 'f' ? '0' : 'f';
    const auto add = [&](const std::string& path, const std::string& checksum) {
        QVariantMap options = IntoOut();
        options[QStringLiteral("checksum")] = QString::fromStdString(checksum);
        QString error;
        const std::uint64_t id = client_->Add(http_.Url(path), options, &error);
        EXPECT_NE(id, 0u) << error.toStdString();
        return id;
    };
    // The two jobs also cover both ways to write the kind, with a colon here and with an equals
    // sign below.
    const std::uint64_t good = add("/good.bin", "sha256:" + right);
    const std::uint64_t bad = add("/bad.bin", "sha256=" + wrong);
    ASSERT_TRUE(good != 0 && bad != 0);
    ASSERT_TRUE(client_->WaitForState(good, "finished"));
    ASSERT_TRUE(client_->WaitForState(bad, "failed"));
    EXPECT_EQ(client_->Row(bad).reason, "checksum DOES NOT match");
    EXPECT_TRUE(HoldsTestBody(out_ + "/good.bin", kLength));
    EXPECT_TRUE(HoldsTestBody(out_ + "/bad.bin", kLength));
    // A digest that is no digest never reaches the queue.
    QVariantMap malformed = IntoOut();
    // Two hex digits where SHA-256 needs 64. The call must answer with an error and id 0 instead
    // of queueing a job that fails later.
    malformed[QStringLiteral("checksum")] = QStringLiteral("sha256:00");
    QString error;
    EXPECT_EQ(client_->Add(http_.Url("/good.bin"), malformed, &error), 0u);
    EXPECT_EQ(error.toStdString(), kBusErrorRefused);
}

TEST_F(BusInterfaceTest, PauseKeepsTheBytesAndResumeGoesOnFromThemWithARange) {
    constexpr std::uint64_t kLength = 2'000'000, kFirst = 500'000;
    TestRoute route = TestRoute::Pattern(kLength);
    // The route stops after 500,000 of 2,000,000 bytes until the flag is set. The pause therefore
    // falls on a known byte and the download cannot finish first, however fast the machine is.
    route.holdAfter = kFirst;
    route.release = std::make_shared<std::atomic<bool>>(false);
    // The quotes belong to the value, as an HTTP entity tag is a quoted string. The resume must
    // send the same text back in If-Range.
    route.etag = "\"v1\"";
    http_.SetRoute("/held.bin", route);
    const std::uint64_t id = AddInto("/held.bin");
    ASSERT_NE(id, 0u);
    // Running with its first bytes on disk.
    ASSERT_TRUE(BusClient::PumpUntil([&] {
        // An exact match is possible because the held route lets no byte past kFirst; the last
        // progress signal has to settle on that figure.
        const auto progress = client_->ProgressOf(id);
        return !progress.empty() && progress.back().bytes == kFirst;
    }));
    EXPECT_EQ(client_->ProgressOf(id).back().total, kLength);
    EXPECT_EQ(ErrorOf("Pause", id), "");
    ASSERT_TRUE(client_->WaitForState(id, "paused"));
    const BusRow paused = client_->Row(id);
    EXPECT_EQ(paused.state, "paused");
    EXPECT_EQ(paused.bytes, kFirst);
    // Paused is paused: a second pause does not apply.
    EXPECT_EQ(ErrorOf("Pause", id), kBusErrorNotApplicable);

    // Opened before Resume, so that no answer to the resumed download can be left waiting on the
    // hold.
    route.release->store(true);
    EXPECT_EQ(ErrorOf("Resume", id), "");
    // The same download finishes from the bytes kept, under its name, and
    // stays the one row of the list.
    ASSERT_TRUE(client_->WaitForState(id, "finished"));
    const std::vector<BusRow> rows = client_->List();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].path, out_ + "/held.bin");
    EXPECT_TRUE(HoldsTestBody(out_ + "/held.bin", kLength));
    // The resume asked for the rest only, of the version it holds.
    bool resumed = false;
    // The first GET carries no range and is passed over. The one that counts must start at
    // "bytes=500000-", which proves that the kept bytes were not fetched again.
    for (const RecordedRequest& r : http_.Requests("/held.bin"))
        if (r.method == "GET" && r.range && r.range->starts_with("bytes=" + std::to_string(kFirst) + "-"))
            resumed = r.ifRange == "\"v1\"";
    EXPECT_TRUE(resumed);
    const std::vector<std::string> states = client_->StatesOf(id);
    // The search for "downloading" below starts at the pause. From the beginning of the list it
    // would find the run before the pause and prove nothing.
    const auto pausedAt = std::find(states.begin(), states.end(), "paused");
    ASSERT_NE(pausedAt, states.end());
    // After the pause it ran again, to the end.
    EXPECT_NE(std::find(pausedAt, states.end(), "downloading"), states.end());
    EXPECT_EQ(states.back(), "finished");
}

TEST_F(BusInterfaceTest, ProgressComesAtMostTwiceASecondAndOnlyForward) {
    constexpr std::uint64_t kLength = 1'600'000;
    TestRoute route = TestRoute::Pattern(kLength);
    // About two seconds of body at its pace.
    route.paceBytes = 16'000;
    // 1,600,000 bytes in pieces of 16,000 are 100 pieces, and at 20 ms each they take about 2
    // seconds.
    route.paceMs = 20;
    http_.SetRoute("/paced.bin", route);
    // Taken before the job is added, so the measured time covers the whole span in which progress
    // can be sent. For 2 seconds the bound below allows 2 * 2 + 1 = 5 signals; the extra one
    // stands for a signal right at the start.
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t id = AddInto("/paced.bin");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(client_->WaitForState(id, "finished"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto progress = client_->ProgressOf(id);
    ASSERT_GE(progress.size(), 2u);
    // Counted, not timed at the receiver: signals that come in a burst
    // were still sent apart.
    EXPECT_LE(static_cast<double>(progress.size()), 2 * seconds + 1)
        << progress.size() << " in " << seconds << " s";
    // Strictly greater: a repeated figure fails as much as one that goes back. The size check
    // above makes sure there is at least one pair to compare.
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].bytes, progress[i - 1].bytes);
    for (const auto& p : progress) {
        EXPECT_EQ(p.total, kLength);
        EXPECT_LE(p.bytes, kLength);
    }
}

TEST_F(BusInterfaceTest, AFailedDownloadSaysWhyIsRetriedUnderANewIdAndRemoved) {
    http_.SetRoute("/gone.bin", TestRoute::Error(404));
    const std::uint64_t id = AddInto("/gone.bin");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(client_->WaitForState(id, "failed"));
    EXPECT_EQ(client_->Row(id).reason, "HTTP 404 Not Found");
    EXPECT_EQ(ErrorOf("Pause", id), kBusErrorNotApplicable);

    const QDBusMessage retried =
        client_->Call(QStringLiteral("Retry"), {QVariant::fromValue(qulonglong(id))});
    ASSERT_EQ(retried.type(), QDBusMessage::ReplyMessage) << retried.errorMessage().toStdString();
    // Retry answers with the id of a new download. The old one is told "removed" and leaves the
    // list, so a script has to go on with the id from the reply.
    const std::uint64_t again = retried.arguments()[0].toULongLong();
    EXPECT_NE(again, id);
    ASSERT_TRUE(client_->WaitForState(id, "removed"));
    ASSERT_TRUE(client_->WaitForState(again, "failed"));
    // Row gives id 0 for a download that is not in the list.
    EXPECT_EQ(client_->Row(id).id, 0u);

    EXPECT_EQ(ErrorOf("Remove", again), "");
    ASSERT_TRUE(client_->WaitForState(again, "removed"));
    EXPECT_TRUE(client_->List().empty());
    // An id that was valid a moment ago and one that was never handed out get the same error name.
    EXPECT_EQ(ErrorOf("Remove", again), kBusErrorNoSuchDownload);
    EXPECT_EQ(ErrorOf("Resume", 999), kBusErrorNoSuchDownload);
}

TEST_F(BusInterfaceTest, CancelStopsARunningDownloadAndRemovesItsPartialFile) {
    TestRoute route = TestRoute::Pattern(2'000'000);
    route.holdAfter = 300'000;
    route.release = std::make_shared<std::atomic<bool>>(false);
    http_.SetRoute("/cancel.bin", route);
    const std::uint64_t id = AddInto("/cancel.bin");
    ASSERT_NE(id, 0u);
    // Waits until the held body has arrived up to its stop, so that Cancel meets a running
    // transfer with a partial file.
    ASSERT_TRUE(BusClient::PumpUntil([&] { return client_->Row(id).bytes == 300'000; }));
    EXPECT_EQ(ErrorOf("Cancel", id), "");
    // The folder is polled further down instead of checked once, so the test does not require the
    // partial file to be gone by the time the word "cancelled" arrives.
    ASSERT_TRUE(client_->WaitForState(id, "cancelled"));
    EXPECT_EQ(client_->Row(id).state, "cancelled");
    // Nothing of it stays in the folder, hidden or not.
    ASSERT_TRUE(BusClient::PumpUntil([&] { return fs::is_empty(out_); }));
}

// One bad Add call. The arguments are kept as raw variants, because several cases need a wrong
// type or a missing argument; error is the exact D-Bus error name expected.
struct RefusedCase {
    const char* name;
    QList<QVariant> args;
    const char* error;
};

TEST_F(BusInterfaceTest, AJobThatCannotBeQueuedAsGivenIsRefusedAndNothingIsQueued) {
    const QString url = QString::fromStdString(http_.Url("/never.bin"));
    // Two kinds of refusal are kept apart: a call of the right shape whose values cannot be queued
    // gets kBusErrorRefused, while a missing argument, a wrong type or a negative limit gets the
    // standard InvalidArgs.
    const RefusedCase cases[] = {
        {"RelativeFolder",
         {url, QVariantMap{{QStringLiteral("folder"), QStringLiteral("Downloads")}}},
         kBusErrorRefused},
        // Options that land later are refused by a server without them.
        {"UnknownOption",
         {url, QVariantMap{{QStringLiteral("checksum"), QStringLiteral("sha256=ab")}}},
         kBusErrorRefused},
        {"HeaderInReferer",
         {url, QVariantMap{{QStringLiteral("referer"), QStringLiteral("a\r\nX: y")}}},
         kBusErrorRefused},
        {"EmptyUrl", {QString(), QVariantMap()}, kBusErrorRefused},
        {"NotAText",
         {url, QVariantMap{{QStringLiteral("folder"), 5}}},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"NoOptions", {url}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"LimitAsText",
         {url, QVariantMap{{QStringLiteral("limit"), QStringLiteral("fast")}}},
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"NegativeLimit",
         {url, QVariantMap{{QStringLiteral("limit"), -5}}},
         "org.freedesktop.DBus.Error.InvalidArgs"},
    };
    for (const RefusedCase& c : cases) {
        const QDBusMessage answer = client_->Call(QStringLiteral("Add"), c.args);
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage) << c.name;
        EXPECT_EQ(answer.errorName().toStdString(), c.error)
            << c.name << ": " << answer.errorMessage().toStdString();
    }
    EXPECT_TRUE(client_->List().empty());
    // The HTTP server saw no request either, so a refused job was not started and then dropped.
    EXPECT_TRUE(http_.Requests("/never.bin").empty());
}

TEST_F(BusInterfaceTest, ALimitGivenWithTheJobHoldsItsDownloadToThatSpeed) {
    constexpr std::uint64_t kLength = 300'000, kLimit = 100'000;
    http_.SetRoute("/slow.bin", TestRoute::Pattern(kLength));
    QVariantMap options = IntoOut();
    // Sent as an unsigned 64-bit number; the refusal cases above show that a text or a negative
    // number is not taken as a limit.
    options[QStringLiteral("limit")] = QVariant::fromValue(qulonglong(kLimit));
    const auto started = std::chrono::steady_clock::now();
    QString error;
    const std::uint64_t id = client_->Add(http_.Url("/slow.bin"), options, &error);
    ASSERT_NE(id, 0u) << error.toStdString();
    ASSERT_TRUE(client_->WaitForState(id, "finished"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(HoldsTestBody(out_ + "/slow.bin", kLength));
    // Three seconds at the limit; a loaded machine only makes it longer,
    // and without the limit it takes a small part of one.
    EXPECT_GE(seconds, 1.5);
}

TEST_F(BusInterfaceTest, IntrospectionDescribesTheInterfaceAsTheRepositoryDoes) {
    // The question goes to the standard Introspectable interface of the same object, not to the
    // downloads interface, so the message is built by hand.
    QDBusMessage ask = QDBusMessage::createMethodCall(QLatin1String(kBusService), QLatin1String(kBusPath),
                                                      QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                      QStringLiteral("Introspect"));
    const QDBusMessage answer = client_->connection().call(ask, QDBus::Block, 30000);
    ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    const QString xml = answer.arguments()[0].toString();
    EXPECT_TRUE(xml.contains(QLatin1String("<interface name=\"org.hopvane.Hopvane.Downloads\">")));
    for (const char* member : {"Add", "List", "Pause", "Resume", "Cancel", "Retry", "Remove"})
        EXPECT_TRUE(xml.contains(QStringLiteral("<method name=\"%1\">").arg(QLatin1String(member))))
            << member;
    for (const char* member : {"StateChanged", "Progress"})
        EXPECT_TRUE(xml.contains(QStringLiteral("<signal name=\"%1\">").arg(QLatin1String(member))))
            << member;
    // The signature of List's rows: an array of structs with one 64-bit number, three texts, three
    // more numbers and a text. That is the four numbers and four texts of a BusRow, so a change to
    // the row's fields on the bus has to show up here.
    EXPECT_TRUE(xml.contains(QLatin1String("type=\"a(tsssttts)\"")));
}

}  // namespace

namespace {

TEST_F(BusInterfaceTest, ASecondServerOnTheSameBusLeavesTheNameToTheFirstAndStillServesItsClients) {
    PrivateInstall other(HOPVANE_EXE);
    auto env = other.Env();
    // The second server has its own install but the first one's bus, so both want the same name.
    env["DBUS_SESSION_BUS_ADDRESS"] = daemon_->address();
    ServerProcess second(other, other.exe(), env);
    ASSERT_TRUE(second.WaitServing());
    http_.SetRoute("/other.bin", TestRoute::Pattern(5000));
    // The command-line client runs in the second install's plain environment, without the private
    // bus address. The file is waited for separately after it returns.
    const ProcessResult client =
        RunProcess(other.exe(), {"-d", out_, http_.Url("/other.bin")}, other.Env(), std::chrono::seconds(60));
    EXPECT_EQ(client.exitCode, 1) << client.err;
    ASSERT_TRUE(WaitUntil([&] { return HoldsTestBody(out_ + "/other.bin", 5000); }, 30s));
    // The name stayed with the first server, whose list knows nothing of it.
    const QDBusReply<uint> owner = client_->connection().interface()->servicePid(QLatin1String(kBusService));
    ASSERT_TRUE(owner.isValid());
    EXPECT_EQ(static_cast<pid_t>(owner.value()), server_->process().pid());
    EXPECT_TRUE(client_->List().empty());
    second.process().Signal(SIGTERM);
    // Exit code 0 means the second server handled SIGTERM and ended in order, even though it did
    // not hold the name.
    EXPECT_EQ(second.process().Wait(20s).exitCode, 0);
}

}  // namespace
