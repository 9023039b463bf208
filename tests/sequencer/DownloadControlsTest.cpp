// The progress column and Cancel on a real window, with the real worker and
// a slow test server; the new controls' place in the free left column.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <filesystem>
#include <thread>

#include "ServerForm.h"
#include "handoff/ProcessState.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"
#include "worker/UThreadCurl.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Drives the form by hand, one Tick at a time, while the test server paces the body, so a test can
// look at the progress column in the middle of a download. The helpers read the captions and the
// bar from the form itself.
class DownloadControls : public ServerForm {
protected:
    // Ticks every 50 ms until `done` holds; false after `timeout`.
    bool TickUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
        // A steady clock, so a change of the system time neither cuts the wait short nor stretches
        // it.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The condition is checked before the deadline, so one that already holds costs no tick.
        // The deadline is looked at only between ticks and does not interrupt one that takes long.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Tick();
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    QString SpeedLine() const { return form->progressColumn.speedLine.Caption(); }
    QString LeftLine() const { return form->progressColumn.leftLine.Caption(); }
    QProgressBar* Bar() const { return form->progressColumn.bar(); }
    std::vector<std::string> FilesIn(const std::string& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        // With an error code given, a folder that cannot be opened yields an empty list instead of
        // an exception.
        for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
        return names;
    }
    // A body sent in chunks of 8000 bytes every 50 ms: 480000 bytes take about 3 seconds, 50000000
    // more than 5 minutes, far beyond TickUntil's 30 seconds.
    static TestRoute Paced(std::uint64_t length) {
        TestRoute route = TestRoute::Pattern(length);
        route.paceBytes = 8000;
        route.paceMs = 50;  // 160 kB/s
        return route;
    }

    TestHttpServer http;
};

// Finds the pattern anywhere in the text; a caller that means the whole caption must anchor it
// with ^ and $.
bool Matches(const QString& text, const char* pattern) {
    return QRegularExpression(QString::fromLatin1(pattern)).match(text).hasMatch();
}

TEST_F(DownloadControls, PacedDownloadShowsPercentSpeedAndTimeLeftThenSizeAndTime) {
    http.SetRoute("/slow.bin", Paced(480000));
    Download(http.Url("/slow.bin"));
    // Midway: a part of the bar, a speed and a time left.
    ASSERT_TRUE(TickUntil([&] {
        // A quarter of the body is in. The captions are awaited as well, because they may trail
        // behind the byte count.
        return form->Downloads().Current().Record().lastByte.load() > 120000 && !SpeedLine().isEmpty() && !LeftLine().isEmpty();
    }));
    // Only the shape is checked, as the measured speed depends on the machine.
    EXPECT_TRUE(Matches(SpeedLine(), "^[0-9]+(\\.[0-9])? (B|kB|MB)/s$")) << SpeedLine().toStdString();
    // Takes minutes and seconds, such as 0:02, or hours in front, such as 1:00:02, with an
    // optional plus sign.
    EXPECT_TRUE(Matches(LeftLine(), "^[0-9]+(:[0-5][0-9]){1,2}\\+? left$")) << LeftLine().toStdString();
    EXPECT_GT(Bar()->value(), 0);
    EXPECT_LT(Bar()->value(), 100);
    EXPECT_EQ(Bar()->maximum(), 100);
    EXPECT_TRUE(form->btCancel.Enabled());
    // The status line keeps its own text beside the column.
    EXPECT_TRUE(form->Label1.Caption().startsWith(QStringLiteral("Content-Length : 480000 , que: 0, last byte: ")));

    // Both are needed for the end of a download: the state back at idle and the queue ready for
    // its next job.
    ASSERT_TRUE(TickUntil([&] { return form->Downloads().Current().seqState == SEQ_IDLE && form->Downloads().readyForNext; }));
    // Units are decimal: 480000 bytes read as 480.0 kB, where division by 1024 would give 468.8.
    EXPECT_TRUE(Matches(SpeedLine(), "^480\\.0 kB in [0-9]+(:[0-5][0-9]){1,2}$")) << SpeedLine().toStdString();
    EXPECT_TRUE(LeftLine().isEmpty());
    EXPECT_EQ(Bar()->value(), 100);
    EXPECT_FALSE(form->btCancel.Enabled());
    EXPECT_EQ(ReadFile(OutDir() + "/slow.bin").size(), 480000u);
}

TEST_F(DownloadControls, BodyWithoutLengthShowsABusyBarAndTheBytesSoFar) {
    TestRoute route = Paced(240000);
    // The body ends when the connection closes, so no length is known beforehand and neither a
    // percentage nor a time left can be worked out.
    route.framing = TestRoute::Framing::CloseDelimited;
    http.SetRoute("/unsized", route);
    Download(http.Url("/unsized"));
    ASSERT_TRUE(TickUntil([&] { return form->Downloads().Current().Record().lastByte.load() > 40000 && !LeftLine().isEmpty(); }));
    EXPECT_EQ(Bar()->maximum(), 0);  // Qt's busy bar
    EXPECT_TRUE(Matches(LeftLine(), "^[0-9]+\\.[0-9] kB$")) << LeftLine().toStdString();
    ASSERT_TRUE(TickUntil([&] { return form->Downloads().Current().seqState == SEQ_IDLE && form->Downloads().readyForNext; }));
    // The finished size comes from the bytes received, as the server announced none.
    EXPECT_TRUE(Matches(SpeedLine(), "^240\\.0 kB in ")) << SpeedLine().toStdString();
}

TEST_F(DownloadControls, FailedDownloadSaysFailedAndWhy) {
    http.SetRoute("/gone", TestRoute::Error(404));
    Download(http.Url("/gone"));
    ASSERT_GT(RunToIdle(), 0);
    EXPECT_EQ(SpeedLine(), QStringLiteral("failed"));
    EXPECT_EQ(LeftLine(), QStringLiteral("HTTP 404 Not Found"));
    // A failure leaves the bar at 0, so it cannot be taken for a finished download, which stays at
    // 100.
    EXPECT_EQ(Bar()->value(), 0);
    EXPECT_FALSE(form->btCancel.Enabled());
}

TEST_F(DownloadControls, CancelAbortsRemovesThePartialFileAndTheQueueGoesOn) {
    EXPECT_FALSE(form->btCancel.Enabled());
    // A drip that would take minutes: only an abort ends it within the test.
    http.SetRoute("/drip.bin", Paced(50000000));
    http.SetRoute("/next.bin", TestRoute::Pattern(3000));
    Download(http.Url("/drip.bin"));
    // More than two chunks of 8000 bytes have arrived, so Cancel meets a transfer that is well
    // under way.
    ASSERT_TRUE(TickUntil([&] { return form->Downloads().Current().Record().lastByte.load() > 16000; }));
    ASSERT_FALSE(FilesIn(OutDir()).empty());  // the partial file is on disk
    Post({http.Url("/next.bin"), "", "", OutDir()});
    // The second job must be waiting before the click, or the test would not show that the queue
    // goes on after a cancel.
    ASSERT_TRUE(TickUntil([&] { return form->Downloads().WaitingCount() == 1; }));

    form->btCancel.Click();
    // Idle alone could also hold between the two downloads, so the request for next.bin has to be
    // seen as well.
    ASSERT_TRUE(TickUntil([&] { return !http.Requests("/next.bin").empty() && form->Downloads().Current().seqState == SEQ_IDLE && form->Downloads().readyForNext; }));
    Tick();
    const QStringList log = NewLog();
    // The cancelled download still runs through its closing steps, and only after "Download
    // terminated" does the next one begin with step 1.
    EXPECT_TRUE(InOrder(log, {"STEP_DOWNLOAD_DATA_FIRST", "Download cancelled", "download step 3",
                              "Download terminated", "download step 1", "FINISHED, writing file: " +
                                                                            From8Bit(OutDir() + "/next.bin")}));
    EXPECT_EQ(log.count(QStringLiteral("Download cancelled")), 1);
    // The cancelled download left nothing, its partial file and record included.
    EXPECT_EQ(FilesIn(OutDir()), std::vector<std::string>{"next.bin"});
    EXPECT_EQ(http.Requests("/drip.bin").size(), 2u);  // HEAD and the one GET, no resume
}

TEST_F(DownloadControls, CancelWhileIdleDoesNothing) {
    form->btCancel.Click();
    // One pass after the click, so that an effect which waits for the timer would show too.
    Tick();
    EXPECT_FALSE(NewLog().contains(QStringLiteral("Download cancelled")));
    EXPECT_EQ(form->Downloads().Current().seqState, SEQ_IDLE);
}

// The controls added to the free left column, on a shown window: inside the
// column, under "Pause", and over no other control.
TEST(LeftColumn, NewControlsSitUnderPauseInsideTheColumnOverlappingNothing) {
    // This test has no fixture, so it resets the process state itself, before the form is built
    // and again after it is gone.
    ResetProcessState();
    auto form = std::make_unique<TForm1>();
    form->show();
    // Listed from top to bottom: the loop below checks each control against the one before it, so
    // a new one belongs at its place in the column.
    QWidget* const added[] = {form->cbFollowRedirects.widget(), form->progressColumn.bar(),
                              form->progressColumn.speedLine.widget(), form->progressColumn.leftLine.widget(),
                              form->btCancel.widget()};
    EXPECT_EQ(form->cbFollowRedirects.widget()->geometry().topLeft(), QPoint(8, 275));
    EXPECT_GE(form->cbFollowRedirects.widget()->width(), 84);
    EXPECT_EQ(form->cbFollowRedirects.widget()->height(), 17);
    EXPECT_EQ(form->btCancel.widget()->text(), QStringLiteral("Cancel"));
    const QRect pause = form->cbPause.widget()->geometry();
    // Starts at the lower edge of "Pause", which makes the first control in the list answer for
    // sitting below it.
    int lastBottom = pause.bottom();
    for (QWidget* w : added) {
        const QRect r = w->geometry();
        EXPECT_TRUE(w->isVisible());
        EXPECT_GE(r.left(), 8);
        // QRect::right() is left + width - 1, so the last pixel a control may cover is 99.
        EXPECT_LT(r.right(), 100) << "beyond the caption column";
        EXPECT_GT(r.top(), lastBottom) << "not below the control before it";
        EXPECT_LE(r.bottom(), form->height());
        lastBottom = r.bottom();
        for (QWidget* other : form->findChildren<QWidget*>()) {
            // findChildren goes down through all levels. Only direct children of the form count
            // here, since their geometry is in the form's coordinates and can be compared.
            if (other == w || other->parentWidget() != form.get() || !other->isVisible()) continue;
            if (w->isAncestorOf(other) || other->isAncestorOf(w)) continue;
            EXPECT_FALSE(r.intersects(other->geometry()))
                << w->metaObject()->className() << " overlaps " << other->metaObject()->className() << " "
                << other->objectName().toStdString();
        }
    }
    form->FormClose();
    // The worker is not deleted with the form. Its pointer has to be saved while the form exists,
    // and it is deleted last.
    TThreadCurl* worker = form->threadCurl;
    form.reset();
    delete worker;
    ResetProcessState();
}

}  // namespace
