// One download over several connections: with "Connections per download"
// above 1, a body whose server holds each connection back is fetched in
// segments, byte-exact into its one partial file; a server that gains
// nothing from more keeps one or two; and every refusal (ranges answered
// whole, a server out of room, a file changed meanwhile, connections cut)
// still ends with the right file. The connections are counted at the server.
#include <chrono>
#include <fstream>

#include "ServerForm.h"
#include "support/ProcessRunner.h"
#include "window/SettingsDialog.h"
#include <QSpinBox>
#include "http/TestHttpServer.h"
#include "support/ScopedEnv.h"
#include "ui/TextCodec.h"

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
// Segments of 256 KiB at least here (4 MiB in use), so that bodies of a
// few MiB split as a large one would.
constexpr const char* kSegmentBytes = "262144";

TestRoute Paced(std::uint64_t length) {
    TestRoute r = TestRoute::Pattern(length);
    r.etag = "\"v1\"";
    // 64 KiB every 40 ms: about 1.6 MiB/s per connection.
    r.paceBytes = 64 * kKiB;
    r.paceMs = 40;
    return r;
}

class Segments : public ServerForm {
protected:
    void BeforeShow() override {
        std::ofstream(dir + "/hopvane.ini") << "[config]\nmaxconnections=" << connections << "\n";
    }
    // Runs the download typed in until it has ended, with passes as the
    // window's wake-ups would give them.
    void DownloadToEnd(const std::string& url) {
        Download(url);
        ASSERT_TRUE(Eventually(
            [&] {
                Tick();
                return form->Downloads().Current().seqState == SEQ_IDLE && form->Downloads().readyForNext;
            },
            std::chrono::seconds(90)))
            << NewLog().join("\n").toStdString();
    }
    TDownload::Outcome LastOutcome() const { return form->Downloads().Current().outcome; }
    bool LogHas(const char* text) const { return NewLog().join("\n").contains(QString::fromUtf8(text)); }

    int connections = 8;
    ScopedEnv env{{{"HOPVANE_TEST_SEGMENT_BYTES", std::string(kSegmentBytes)}}};
    TestHttpServer http;
};

TEST_F(Segments, APacedBodyArrivesWholeOverSeveralConnectionsAtOnce) {
    const std::uint64_t length = 8 * kMiB;
    http.SetRoute("/big.bin", Paced(length));
    DownloadToEnd(http.Url("/big.bin"));
    ASSERT_EQ(LastOutcome(), TDownload::Outcome::Finished) << NewLog().join("\n").toStdString();
    EXPECT_TRUE(BodyIs(OutDir() + "/big.bin", length));
    // Counted at the server: several answers at once, all ranged. Each
    // connection is held to its pace, so that is what makes the body come
    // faster than over one (bench/segments.sh times it).
    EXPECT_GE(http.MostAtOnce(), 4) << NewLog().join("\n").toStdString();
    EXPECT_LE(http.MostAtOnce(), 8);
    int ranged = 0;
    for (const RecordedRequest& r : http.Requests("/big.bin")) ranged += r.method == "GET" && r.range ? 1 : 0;
    EXPECT_GE(ranged, 4);
    // Each byte went out about once: a split costs no second copy.
    EXPECT_LE(http.BodyBytesSent(), length + length / 8);
    EXPECT_TRUE(LogHas("segment 2: bytes "));
    EXPECT_TRUE(LogHas("connections: "));
    // The first connection's lines are those of any download.
    EXPECT_TRUE(InOrder(NewLog(), {"STEP_DOWNLOAD_HEADER", "HTTP code: 200", "STEP_DOWNLOAD_DATA_FIRST",
                                   "download step 3", QString::fromStdString("FINISHED, writing file: " + OutDir() + "/big.bin")}));
}

TEST_F(Segments, AnUnpacedBodyOpensNoMoreThanTwo) {
    // No connection is held back: the server's total is the limit (as the
    // link's or the disk's would be), 4 MiB/s whatever the count, so the
    // body lasts long enough for the growth to try a step and see it bring
    // nothing.
    const std::uint64_t length = 12 * kMiB;
    TestRoute route = TestRoute::Pattern(length);
    route.etag = "\"v1\"";
    route.paceBytes = 64 * kKiB;
    route.paceMs = 16;
    route.paceShared = true;
    http.SetRoute("/fast.bin", route);
    DownloadToEnd(http.Url("/fast.bin"));
    ASSERT_EQ(LastOutcome(), TDownload::Outcome::Finished) << NewLog().join("\n").toStdString();
    EXPECT_TRUE(BodyIs(OutDir() + "/fast.bin", length));
    // Counted at the server: never more than two answers at once...
    EXPECT_LE(http.MostAtOnce(), 2) << NewLog().join("\n").toStdString();
    int gets = 0;
    for (const RecordedRequest& r : http.Requests("/fast.bin")) gets += r.method == "GET" ? 1 : 0;
    EXPECT_GE(gets, 2) << "the growth never tried a second connection";
    // ...because the step to two was measured and did not pay.
    EXPECT_TRUE(LogHas("connections: 2, the last added ")) << NewLog().join("\n").toStdString();
    EXPECT_FALSE(LogHas("connections: 4")) << NewLog().join("\n").toStdString();
}

class SegmentsWithOne : public Segments {
protected:
    SegmentsWithOne() { connections = 1; }
};

TEST_F(SegmentsWithOne, OneConnectionAsksExactlyWhatItAlwaysDid) {
    const std::uint64_t length = 2 * kMiB;
    http.SetRoute("/one.bin", Paced(length));
    DownloadToEnd(http.Url("/one.bin"));
    ASSERT_EQ(LastOutcome(), TDownload::Outcome::Finished);
    EXPECT_TRUE(BodyIs(OutDir() + "/one.bin", length));
    EXPECT_EQ(http.MostAtOnce(), 1);
    const auto requests = http.Requests("/one.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[1].range, "bytes=0-" + std::to_string(length));
    EXPECT_FALSE(LogHas("segment"));
    EXPECT_FALSE(LogHas("connections:"));
}

// A server that does not serve segments as asked: the download still ends
// with the right file, on as many connections as the server allowed.
struct RefusalCase {
    const char* name;
    void (*shape)(TestRoute& route);
    std::uint64_t version;   // of the file that must arrive
    int mostAtOnce;          // the most answers at once the server may see
    int leastAtOnce;
    const char* logLine;     // said on the way
    std::uint64_t lengthMiB = 6;
};

class SegmentRefusal : public Segments, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SegmentRefusal, EndsWithTheRightFile) {
    const RefusalCase& c = GetParam();
    const std::uint64_t length = c.lengthMiB * kMiB;
    TestRoute route = Paced(length);
    c.shape(route);
    http.SetRoute("/r.bin", route);
    DownloadToEnd(http.Url("/r.bin"));
    ASSERT_EQ(LastOutcome(), TDownload::Outcome::Finished) << NewLog().join("\n").toStdString();
    EXPECT_TRUE(BodyIs(OutDir() + "/r.bin", length, c.version)) << NewLog().join("\n").toStdString();
    EXPECT_LE(http.MostAtOnce(), c.mostAtOnce) << NewLog().join("\n").toStdString();
    EXPECT_GE(http.MostAtOnce(), c.leastAtOnce) << NewLog().join("\n").toStdString();
    EXPECT_TRUE(LogHas(c.logLine)) << NewLog().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentRefusal,
    ::testing::Values(
        RefusalCase{"RangesAnsweredWhole", [](TestRoute& r) { r.honourRange = false; }, 0, 1, 1,
                    "segments: the server does not honour ranges, one connection"},
        // Room for four: the fifth at once is told to come back later. A
        // slower pace and a larger body leave the growth time for its step
        // to eight.
        RefusalCase{"FifthConnectionBusy",
                    [](TestRoute& r) {
                        r.busyAbove = 4;
                        r.paceMs = 80;
                    },
                    0, 4, 4, "dropped (HTTP 503)", 12},
        // After the header request and the first GET the file is another:
        // the first segment sees it, and the download starts again from 0.
        RefusalCase{"FileChangedMidway",
                    [](TestRoute& r) {
                        auto changed = std::make_shared<TestRoute>(r);
                        changed->etag = "\"v2\"";
                        changed->version = 7;
                        r.changed = changed;
                        r.changeAfter = 2;
                    },
                    7, 8, 1, "resource changed on the server, starting again from byte 0"},
        // Every connection is cut after 1 MiB: each resumes its own range.
        RefusalCase{"EveryConnectionCut",
                    [](TestRoute& r) {
                        r.dropAfter = 1 * kMiB;
                        r.dropOn = TestRoute::DropOn::EveryGet;
                    },
                    0, 8, 2, "segment 2: bytes "}),
    [](const auto& info) { return std::string(info.param.name); });

// "Connections per download" in the settings dialog and the file.
class ConnectionsSetting : public ServerForm {
protected:
    std::string Ini() const { return ReadFile(dir + "/hopvane.ini"); }
};

TEST_F(ConnectionsSetting, TheDialogSetsItAndTheSettingsFileKeepsIt) {
    EXPECT_EQ(form->Downloads().maxConnections, 1);
    form->SaveSettings();
    // One connection writes the file as it always was.
    EXPECT_EQ(Ini().find("maxconnections"), std::string::npos);
    form->ShowSettingsDialog([](TSettingsDialog& dialog) {
        EXPECT_EQ(dialog.ConnectionsPerDownload(), 1);
        EXPECT_EQ(dialog.connectionsBox()->maximum(), 16);
        dialog.connectionsBox()->setValue(8);
        return true;
    });
    EXPECT_EQ(form->Downloads().maxConnections, 8);
    EXPECT_NE(Ini().find("maxconnections=8"), std::string::npos);
    // A dialog left without confirming changes nothing.
    form->ShowSettingsDialog([](TSettingsDialog& dialog) {
        EXPECT_EQ(dialog.ConnectionsPerDownload(), 8);
        dialog.connectionsBox()->setValue(2);
        return false;
    });
    EXPECT_EQ(form->Downloads().maxConnections, 8);
    form->LoadSettings();
    EXPECT_EQ(form->Downloads().maxConnections, 8);
}

struct ConnectionsText {
    const char* name;
    const char* text;
    int count;
};

class ConnectionsSettingText : public ConnectionsSetting, public ::testing::WithParamInterface<ConnectionsText> {};

TEST_P(ConnectionsSettingText, IsReadAsAWholeNumberFromOneToSixteenElseOne) {
    std::ofstream(dir + "/hopvane.ini") << "[config]\nmaxconnections=" << GetParam().text << "\n";
    form->LoadSettings();
    EXPECT_EQ(form->Downloads().maxConnections, GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Texts, ConnectionsSettingText,
                         ::testing::Values(ConnectionsText{"One", "1", 1}, ConnectionsText{"Sixteen", "16", 16},
                                           ConnectionsText{"Four", " 4 ", 4}, ConnectionsText{"Zero", "0", 1},
                                           ConnectionsText{"Seventeen", "17", 1},
                                           ConnectionsText{"Negative", "-3", 1}, ConnectionsText{"Word", "many", 1},
                                           ConnectionsText{"Empty", "", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
