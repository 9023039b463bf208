// Downloads moved by wake-ups alone: Timer1 stays stopped, and the Qt event
// loop runs only what the worker's signals bring.
#include <QCoreApplication>
#include <QEventLoop>

#include "ServerForm.h"
#include "handoff/ProcessState.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"

namespace {

class WakeUps : public ServerForm {
protected:
    void SetUp() override {
        ServerForm::SetUp();
        form->SetWakeUpsEnabled(true);
    }

    // Runs the event loop (no tick) until `done` holds; false after 30 s.
    bool RunEventsUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }

    bool DownloadDone() const { return form->Downloads().Current().seqState == SEQ_IDLE && form->Downloads().readyForNext == 1; }

    TestHttpServer http;
};

TEST_F(WakeUps, ResumedDownloadRunsToItsEndWithoutATick) {
    TestRoute route = TestRoute::Pattern(30000);
    route.dropAfter = 10000;
    route.dropOn = TestRoute::DropOn::EveryGet;
    http.SetRoute("/three.bin", route);
    Download(http.Url("/three.bin"));
    Tick();  // the click is acted upon by the next pass; every later one comes from a wake-up
    ASSERT_TRUE(RunEventsUntil([this] { return DownloadDone(); })) << NewLog().join('\n').toStdString();
    EXPECT_FALSE(form->Timer1.Enabled());

    const QString url = From8Bit(http.Url("/three.bin"));
    const QString path = From8Bit(OutDir() + "/three.bin");
    EXPECT_TRUE(InOrder(NewLog(), {"download step 1", "download step 2", "STEP_DOWNLOAD_HEADER",
                                   "HTTP code: 200", "STEP_DOWNLOAD_DATA_FIRST", "UNESCAPE: " + url,
                                   "--- unfinished download, restart curl ---", "STEP_DOWNLOAD_DATA",
                                   "--- unfinished download, restart curl ---", "STEP_DOWNLOAD_DATA",
                                   "download step 3", "FINISHED, writing file: " + path}));
    EXPECT_TRUE(BodyIs(To8Bit(path), 30000));
    EXPECT_EQ(http.Requests("/three.bin").size(), 4u);
    EXPECT_EQ(exitCode, 0);
}

TEST_F(WakeUps, NextQueuedJobStartsAsSoonAsTheFirstFinishes) {
    http.SetRoute("/a.bin", TestRoute::Pattern(4000));
    http.SetRoute("/b.bin", TestRoute::Pattern(5000));
    Post({http.Url("/a.bin")});
    Tick();  // takes the first job in and starts it
    ASSERT_EQ(form->Downloads().readyForNext, 0);
    Post({http.Url("/b.bin")});  // taken in by a pass that a wake-up runs
    ASSERT_TRUE(RunEventsUntil([this] {
        return DownloadDone() && form->Downloads().WaitingCount() == 0 && BodyIs(OutDir() + "/b.bin", 5000);
    })) << NewLog().join('\n').toStdString();
    EXPECT_TRUE(BodyIs(OutDir() + "/a.bin", 4000));
    EXPECT_EQ(NewLog().count("download step 3"), 2);
    EXPECT_TRUE(InOrder(NewLog(), {"FINISHED, writing file: " + From8Bit(OutDir() + "/a.bin"),
                                   "Downloading:", "download step 1",
                                   "FINISHED, writing file: " + From8Bit(OutDir() + "/b.bin")}));
    EXPECT_EQ(http.Requests("/a.bin").size(), 2u);
    EXPECT_EQ(http.Requests("/b.bin").size(), 2u);
}

}  // namespace
