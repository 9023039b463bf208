// The window with its download list: the pane beside the form at the
// default size, the form's controls where a form alone has them, a row's
// own log under the table, the selection kept by download, and the
// window's close going through the form's.
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <atomic>
#include <memory>

#include "ServerForm.h"
#include "checksum/Digest.h"
#include "handoff/ProcessState.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "window/DownloadPane.h"
#include "window/MainWindow.h"
#include "worker/UThreadCurl.h"

namespace {

// The download's own log as a text view shows it, line by line (a line
// that holds a CR reads as the view makes it).
QString JoinedLog(const TDownload& download) {
    // The expected text goes through the same kind of widget as the pane's log, so both sides have
    // the same line ends and a plain comparison works.
    QPlainTextEdit view;
    for (const std::string& line : download.OwnLog()) view.appendPlainText(From8Bit(line));
    return view.toPlainText();
}

// The form's own controls, in one order for any form.
std::vector<QWidget*> Controls(TForm1& f) {
    // The layout test compares two of these lists index by index, so a control added here is
    // checked there as well.
    return {f.ComboBox1.widget(), f.edReferer.widget(),   f.edOutfile.widget(),       f.edOutFolder.widget(),
            f.edCookie.widget(),  f.edComment.widget(),   f.Label6.widget(),          f.Label1.widget(),
            f.Memo1.widget(),     f.Memo2.widget(),       f.Label2.widget(),          f.Label3.widget(),
            f.Label4.widget(),    f.Label5.widget(),      f.Label7.widget(),          f.Label8.widget(),
            f.btDownload.widget(), f.cbHeader.widget(),   f.cbPause.widget(),         f.btBrowseFolder.widget(),
            f.CheckBox1.widget(), f.cbFollowRedirects.widget(), f.progressColumn.bar(), f.btCancel.widget()};
}

void Dispose(TForm1& form) {
    // A test may have closed the form already; then it is not closed a second time.
    if (!form.Closed()) form.FormClose();
}

}  // namespace

// The pane stands alone here, on the table model of the ServerForm fixture's form, without the
// main window around it. The two routes give one download that succeeds and one that fails, with
// logs that can be told apart.
class DownloadPaneRows : public ServerForm {
protected:
    void SetUp() override {
        ServerForm::SetUp();
        TestRoute named = TestRoute::Pattern(3000);
        // A header that only this route sends: its line in a log proves that the log belongs to
        // a.bin.
        named.getHeaders.emplace_back("X-Only-Here", "a");
        http.SetRoute("/a.bin", named);
        http.SetRoute("/missing.bin", TestRoute::Error(404));
        // Comes after the base SetUp, because the pane is built on the model of the form made
        // there.
        pane = std::make_unique<TDownloadPane>(form->DownloadTable());
    }
    void TearDown() override {
        pane.reset();  // before the form and its model
        ServerForm::TearDown();
    }
    QString RowLog() const { return pane->rowLog()->toPlainText(); }
    TestHttpServer http;
    std::unique_ptr<TDownloadPane> pane;
};

TEST_F(DownloadPaneRows, SelectingARowShowsItsOwnLinesAndNoOthers) {
    Download(http.Url("/a.bin"));
    // The first download is run to its end before the second is posted, so rows[0] is a.bin and
    // rows[1] is missing.bin.
    RunAll();
    Download(http.Url("/missing.bin"));
    RunAll();
    // These point at the form's own records, so no download is added while they are in use. The
    // test that adds a row keeps an id instead.
    const std::vector<const TDownload*> rows = form->Downloads().Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(RowLog(), "");  // nothing selected

    ASSERT_TRUE(pane->SelectId(rows[1]->id));
    EXPECT_TRUE(RowLog().contains("HTTP code: 404"));
    EXPECT_FALSE(RowLog().contains("HEADER: X-Only-Here: a"));
    // The checks above show that the lines are of the right download; the equality shows that none
    // is missing, doubled or out of order.
    EXPECT_EQ(RowLog(), JoinedLog(*rows[1]));
    EXPECT_EQ(pane->SelectedIds(), std::vector<std::uint64_t>{rows[1]->id});

    // Going back to the other row has to replace the text, not add to it.
    ASSERT_TRUE(pane->SelectId(rows[0]->id));
    EXPECT_TRUE(RowLog().contains("HEADER: X-Only-Here: a"));
    EXPECT_FALSE(RowLog().contains("HTTP code: 404"));
    EXPECT_EQ(RowLog(), JoinedLog(*rows[0]));
}

TEST_F(DownloadPaneRows, TheSelectedFinishedRowShowsItsSha256UnderTheTable) {
    Download(http.Url("/a.bin"));
    RunAll();
    Download(http.Url("/missing.bin"));
    RunAll();
    const std::vector<const TDownload*> rows = form->Downloads().Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(pane->rowDigest()->text(), "");
    ASSERT_TRUE(pane->SelectId(rows[0]->id));
    // Worked out afresh from the file on disk, so the pane's text is held against the bytes that
    // were really written.
    const auto sha256 = DigestOfFile(OutDir() + "/a.bin", TDigestKind::Sha256);
    ASSERT_TRUE(sha256);
    EXPECT_EQ(pane->rowDigest()->text(), From8Bit("SHA-256: " + *sha256));
    // QLineEdit::setText leaves the cursor at the end, which would scroll a long digest's start
    // out of a narrow field.
    EXPECT_EQ(pane->rowDigest()->cursorPosition(), 0) << "its start in view";
    EXPECT_TRUE(pane->rowDigest()->isReadOnly());
    // A failed download has no digest to show.
    ASSERT_TRUE(pane->SelectId(rows[1]->id));
    // Empty again after a row that had a digest, so the earlier text does not linger.
    EXPECT_EQ(pane->rowDigest()->text(), "");
}

TEST_F(DownloadPaneRows, TheSelectionStaysWithItsDownloadWhenRowsComeAndGo) {
    Download(http.Url("/a.bin"));
    RunAll();
    Download(http.Url("/missing.bin"));
    RunAll();
    // The id names the download whatever happens to the rows, which neither a row number nor a
    // model index does.
    const std::uint64_t first = form->Downloads().Rows()[0]->id;
    ASSERT_TRUE(pane->SelectId(first));
    const QString shown = RowLog();
    // With the queue paused the new job becomes a row but does not start.
    form->cbPause.SetChecked(true);
    Post({http.Url("/a.bin"), "", "again.bin"});
    Tick();  // a new row: the model is reset
    ASSERT_EQ(form->DownloadTable().rowCount(), 3);
    // Qt views drop their selection and current index on a model reset, so the pane has to restore
    // both from the id.
    EXPECT_EQ(pane->SelectedIds(), std::vector<std::uint64_t>{first});
    EXPECT_EQ(pane->table()->currentIndex().row(), 0);
    // Restoring the selection must neither empty the log nor write its lines a second time.
    EXPECT_EQ(RowLog(), shown);
}

TEST_F(DownloadPaneRows, TheRunningRowsLogGrowsAsItsLinesCome) {
    TestRoute held = TestRoute::Pattern(10000);
    // The server stops after 4000 of the 10000 bytes, which keeps the download running until the
    // test lets it go on.
    held.holdAfter = 4000;
    // The flag is shared and atomic: the test sets it through its own pointer while the server is
    // waiting on it.
    held.release = std::make_shared<std::atomic<bool>>(false);
    http.SetRoute("/held.bin", held);
    Download(http.Url("/held.bin"));
    Tick();  // its first step: it is a row now
    const std::uint64_t id = form->Downloads().Current().id;
    ASSERT_TRUE(pane->SelectId(id));
    // The log grows as the form makes its passes, so each try makes one before it looks.
    ASSERT_TRUE(Eventually([&] {
        Tick();
        return RowLog().contains("HTTP code: 200");
    }));
    // Has to come before RunAll, which could not finish while the server holds back the rest of
    // the body.
    held.release->store(true);
    RunAll();
    // Lines appended pass by pass read as the download's whole log.
    EXPECT_TRUE(RowLog().contains("download step 3"));
    // The view was filled piece by piece while the row stayed selected; equality with the whole
    // log shows that no line was lost or repeated between passes.
    EXPECT_EQ(RowLog(), JoinedLog(form->Downloads().Current()));
}

// A whole main window, shown at its default size, for what depends on form and pane together. It
// does without ServerForm, so it resets the process state and disposes of the worker itself.
class MainWindowLayout : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProcessState();
        window = std::make_unique<TMainWindow>();
        window->show();
        // Lets pending layout and show events run, so the tests read final positions and sizes.
        QApplication::processEvents();
    }
    void TearDown() override {
        // The order matters: close the form, save the worker's pointer while the form can still be
        // reached, destroy the window, then delete the worker.
        Dispose(window->Form());
        TThreadCurl* worker = window->Form().threadCurl;
        window.reset();
        delete worker;
        ResetProcessState();
    }
    std::unique_ptr<TMainWindow> window;
};

TEST_F(MainWindowLayout, TheListSitsBesideTheFormWithinA1366By768Screen) {
    TForm1& form = window->Form();
    EXPECT_EQ(window->pos(), QPoint(0, 0));
    // Room for a window frame and a title bar on a 1366 x 768 screen.
    EXPECT_LE(window->width(), 1366 - 16);
    // The two margins leave 1350 by 704 pixels for the window itself.
    EXPECT_LE(window->height(), 768 - 64);
    EXPECT_EQ(form.mapTo(window.get(), QPoint(0, 0)), QPoint(0, 0));
    EXPECT_EQ(form.size(), QSize(730, 606));
    const QRect pane = QRect(window->Pane().mapTo(window.get(), QPoint(0, 0)), window->Pane().size());
    // The form covers columns 0 to 729, so 730 is the first the pane could have; the splitter's
    // handle lies between them.
    EXPECT_GE(pane.left(), 730);
    // QRect::right() is the last column inside the rectangle, hence the - 1: the pane reaches the
    // window's edge with nothing left over.
    EXPECT_EQ(pane.right(), window->width() - 1);
    EXPECT_EQ(pane.height(), 606);
    EXPECT_EQ(window->splitter()->handleWidth(), 3);
}

TEST_F(MainWindowLayout, TheFormsControlsSitWhereAFormAloneHasThem) {
    // The fixture's window is alive already; the second form is to start from reset process state
    // too.
    ResetProcessState();
    auto alone = std::make_unique<TForm1>();
    alone->show();
    QApplication::processEvents();
    const std::vector<QWidget*> inWindow = Controls(window->Form());
    const std::vector<QWidget*> inAlone = Controls(*alone);
    for (std::size_t i = 0; i < inWindow.size(); ++i) {
        // Positions are mapped to the form each control belongs to, so neither the window around
        // it nor a control's direct parent affects the comparison.
        EXPECT_EQ(QRect(inWindow[i]->mapTo(&window->Form(), QPoint(0, 0)), inWindow[i]->size()),
                  QRect(inAlone[i]->mapTo(alone.get(), QPoint(0, 0)), inAlone[i]->size()))
            << "control " << i;
        EXPECT_TRUE(inWindow[i]->isVisible()) << "control " << i;
    }
    // The fixture's TearDown knows only its own window, so this form and its worker are taken down
    // here, in the same order.
    Dispose(*alone);
    TThreadCurl* worker = alone->threadCurl;
    alone.reset();
    delete worker;
}

TEST_F(MainWindowLayout, EightRowsShowWholeAtTheDefaultSize) {
    TForm1& form = window->Form();
    // Twelve rows are more than the eight that have to fit, so the list is tested with more than
    // it must show.
    for (int i = 0; i < 12; ++i)
        form.Downloads().AddWaiting({"http://127.0.0.1:9/file" + std::to_string(i) + ".bin"});
    // The rows went straight into the queue, so the table model has to be told to take them up.
    form.DownloadTable().Refresh();
    QApplication::processEvents();
    QTableView* table = window->Pane().table();
    const QRect viewport = table->viewport()->rect();
    for (int row = 0; row < 8; ++row) {
        // visualRect is in the viewport's coordinates, as is the rectangle it is tested against.
        // The whole cell must lie inside, so a row cut at the lower edge fails.
        const QRect cell = table->visualRect(form.DownloadTable().index(row, 0));
        EXPECT_TRUE(viewport.contains(cell)) << "row " << row;
    }
    // The columns' captions and a row's name are not cut at this size.
    EXPECT_EQ(table->model()->data(table->model()->index(0, 0)).toString(), "file0.bin");
    EXPECT_GE(table->columnWidth(0), table->fontMetrics().horizontalAdvance("file0.bin"));
    // All seven columns show without scrolling sideways.
    EXPECT_LE(table->horizontalHeader()->length(), viewport.width());
    for (int column = 0; column < 7; ++column)
        EXPECT_GE(table->columnWidth(column),
                  table->fontMetrics().horizontalAdvance(table->model()->headerData(column, Qt::Horizontal).toString()))
            << "column " << column;
    // The row's log has room under the table.
    EXPECT_GE(window->Pane().rowLog()->height(), 5 * window->Pane().rowLog()->fontMetrics().lineSpacing());
}

TEST_F(MainWindowLayout, TheWindowTakesTheFormsCaption) {
    EXPECT_EQ(window->Form().windowTitle(), "Hopvane server");
    EXPECT_EQ(window->windowTitle(), "Hopvane server");
}

TEST_F(MainWindowLayout, ClosingTheWindowGoesThroughTheFormsQuestion) {
    TForm1& form = window->Form();
    // A waiting download gives the form a reason to ask before it closes.
    form.Downloads().AddWaiting({"http://127.0.0.1:9/waiting.bin"});
    int asked = 0;
    form.askQuit = [&](int) { return ++asked > 1; };  // no, then yes
    // QWidget::close returns false when the close is refused. The window must then stay visible
    // and the form open, ready for a second try.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(form.Closed());
    EXPECT_TRUE(window->close());
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(form.Closed());
}

TEST_F(MainWindowLayout, ASignalsCloseEndsTheWholeWindow) {
    TForm1& form = window->Form();
    form.Downloads().AddWaiting({"http://127.0.0.1:9/waiting.bin"});
    // This answer would keep the window open if the question were put, so a closed form proves
    // that it was not.
    form.askQuit = [](int) { return false; };  // a signal does not ask
    form.CloseWithoutAsking();
    EXPECT_TRUE(form.Closed());
    // The call went to the form alone; the window around it has to follow.
    EXPECT_FALSE(window->isVisible());
}

// Links dropped on the list, or pasted while it has the focus, join the
// queue as those dropped on the form do.
TEST(MainWindowLinks, ALinkDroppedOrPastedOnTheListIsQueued) {
    ResetProcessState();
    const std::string dir = MakeTempDir("hopvane-pane");
    instanceRole = ROLE_SERVER;  // a window that serves the queue
    auto window = std::make_unique<TMainWindow>();
    TForm1& form = window->Form();
    // Settings and history point into the temporary folder, which is removed at the end, so the
    // test keeps away from a user's own files.
    form.settingsPath = From8Bit(dir + "/hopvane.ini");
    form.historyPath = From8Bit(dir + "/hopvane.mru");
    window->show();
    form.cbPause.SetChecked(true);  // nothing is dispatched
    // Neither a dropped nor a pasted link names a folder; the job takes the one in this field, as
    // the check on outFolder shows.
    form.edOutFolder.SetText(From8Bit(dir + "/out"));

    // In a Qt scroll area drag and drop events arrive at the viewport, whereas the key press
    // further down goes to the table itself.
    QWidget* list = window->Pane().table()->viewport();
    QMimeData data;
    data.setUrls({QUrl("http://127.0.0.1:9/dropped.bin")});
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    // Qt delivers a drop only where the drag was accepted first, so the enter event is sent and
    // checked before the drop.
    QDragEnterEvent enter(QPoint(5, 5), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // An assertion that ends the test, since WaitingJob(0) below needs a job to be there.
    ASSERT_EQ(form.Downloads().WaitingCount(), 1u);
    EXPECT_EQ(form.Downloads().WaitingJob(0).url, "http://127.0.0.1:9/dropped.bin");
    EXPECT_EQ(form.Downloads().WaitingJob(0).outFolder, dir + "/out");

    QGuiApplication::clipboard()->setText(QStringLiteral("http://127.0.0.1:9/pasted.bin"));
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::sendEvent(window->Pane().table(), &paste);
    // The pasted link is found at index 1, behind the dropped one: new links join at the end.
    ASSERT_EQ(form.Downloads().WaitingCount(), 2u);
    EXPECT_EQ(form.Downloads().WaitingJob(1).url, "http://127.0.0.1:9/pasted.bin");

    // The queue holds both links already; the table shows them after a pass of the form's timer,
    // which is called by hand here.
    form.Timer1Timer();  // a pass shows them
    TDownloadTableModel& model = form.DownloadTable();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0, TDownloadTableModel::Name)).toString(), "dropped.bin");
    EXPECT_EQ(model.data(model.index(1, TDownloadTableModel::State)).toString(), "waiting");

    // The clipboard belongs to the application, not to the window, so the link would otherwise
    // remain for later tests.
    QGuiApplication::clipboard()->clear();
    Dispose(form);
    TThreadCurl* worker = form.threadCurl;
    window.reset();
    delete worker;
    // Only after the window and worker are gone, so that nothing of theirs still uses the folder.
    RemoveTree(dir);
    ResetProcessState();
}
