// The download list as a table model on a real window, after real
// downloads from the test server: what each row and column says, the
// percentage while a body arrives, and that a pass resets the model only
// when the rows' set or order changed.
#include <QAbstractItemModel>
#include <atomic>
#include <memory>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "ui/TextCodec.h"

namespace {

using M = TDownloadTableModel;

// Counts the model's resets and the rows its dataChanged signals name.
struct SignalCount {
    explicit SignalCount(QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             changedRows += to.row() - from.row() + 1;
                         });
    }
    int resets = 0;
    int changedRows = 0;
};

}  // namespace

class DownloadTable : public ServerForm {
protected:
    void SetUp() override {
        ServerForm::SetUp();
        http.SetRoute("/a.bin", TestRoute::Pattern(3000));
        http.SetRoute("/missing.bin", TestRoute::Error(404));
        http.SetRoute("/later.bin", TestRoute::Pattern(5000));
    }
    M& Model() { return form->DownloadTable(); }
    QString Cell(int row, int column) { return Model().data(Model().index(row, column)).toString(); }
    TestHttpServer http;
};

TEST_F(DownloadTable, RowsSayHowEachDownloadEndedOrThatItWaits) {
    Download(http.Url("/a.bin"));
    RunAll();
    Download(http.Url("/missing.bin"));
    RunAll();
    form->cbPause.SetChecked(true);  // the next job stays in the queue
    Post({http.Url("/later.bin"), "", "", OutDir() + "/queued"});
    Tick();

    ASSERT_EQ(Model().rowCount(), 3);
    EXPECT_EQ(Model().columnCount(), 7);
    const QStringList titles{"Name", "Size", "Progress", "Speed", "Time left", "State", "Folder"};
    for (int c = 0; c < 7; ++c) EXPECT_EQ(Model().headerData(c, Qt::Horizontal).toString(), titles[c]);

    EXPECT_EQ(Cell(0, M::Name), "a.bin");
    EXPECT_EQ(Cell(0, M::Size), "3.0 kB");
    EXPECT_EQ(Cell(0, M::Progress), "100%");
    EXPECT_EQ(Model().data(Model().index(0, M::Progress), M::kPercentRole).toInt(), 100);
    EXPECT_EQ(Cell(0, M::Speed), "");
    EXPECT_EQ(Cell(0, M::TimeLeft), "");
    EXPECT_EQ(Cell(0, M::State), "finished");
    EXPECT_EQ(Cell(0, M::Folder), From8Bit(OutDir()));

    EXPECT_EQ(Cell(1, M::Name), "missing.bin");
    EXPECT_EQ(Cell(1, M::State), "failed: HTTP 404 Not Found");
    EXPECT_EQ(Model().data(Model().index(1, M::State), Qt::ToolTipRole).toString(), "failed: HTTP 404 Not Found");
    EXPECT_FALSE(Model().data(Model().index(1, M::Progress), M::kPercentRole).isValid());
    EXPECT_EQ(Cell(1, M::Progress), "");

    EXPECT_EQ(Cell(2, M::Name), "later.bin");
    EXPECT_EQ(Cell(2, M::State), "waiting");
    EXPECT_EQ(Cell(2, M::Size), "");
    EXPECT_EQ(Cell(2, M::Folder), From8Bit(OutDir() + "/queued"));

    // The ids say which download a row is, for actions on a selection.
    const std::vector<const TDownload*> rows = form->Downloads().Rows();
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(Model().DownloadAt(r), rows[static_cast<std::size_t>(r)]);
        EXPECT_EQ(Model().RowOf(Model().IdAt(r)), r);
    }
    EXPECT_EQ(Model().RowOf(987654), -1);
}

TEST_F(DownloadTable, TheRunningRowShowsItsShareOfTheAnnouncedLength) {
    TestRoute held = TestRoute::Pattern(10000);
    held.holdAfter = 4000;
    held.release = std::make_shared<std::atomic<bool>>(false);
    http.SetRoute("/held.bin", held);
    Download(http.Url("/held.bin"));
    // Passes until the first 4000 bytes are on disk and the row says so.
    ASSERT_TRUE(Eventually([&] {
        Tick();
        return Model().rowCount() == 1 && Cell(0, M::Progress) == "40%";
    })) << Cell(0, M::Progress).toStdString() << " " << Cell(0, M::State).toStdString();
    EXPECT_EQ(Model().data(Model().index(0, M::Progress), M::kPercentRole).toInt(), 40);
    EXPECT_EQ(Cell(0, M::Size), "10.0 kB");
    EXPECT_EQ(Cell(0, M::State), "downloading");
    EXPECT_EQ(Cell(0, M::Name), "held.bin");
    held.release->store(true);
    RunAll();
    EXPECT_EQ(Cell(0, M::Progress), "100%");
    EXPECT_EQ(Cell(0, M::State), "finished");
    EXPECT_TRUE(BodyIs(OutDir() + "/held.bin", 10000));
}

TEST_F(DownloadTable, APassResetsTheModelOnlyWhenTheRowsChange) {
    for (const char* path : {"/a.bin", "/missing.bin"}) {
        Download(http.Url(path));
        RunAll();
    }
    SignalCount count(Model());
    // Passes that change nothing: no reset and no repainted row.
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(count.resets, 0);
    EXPECT_EQ(count.changedRows, 0);

    // A job taken in adds a row: one reset, by the pass that took it in.
    form->cbPause.SetChecked(true);
    Post({http.Url("/later.bin")});
    Tick();
    EXPECT_EQ(count.resets, 1);
    EXPECT_EQ(Model().rowCount(), 3);
    for (int i = 0; i < 3; ++i) Tick();
    EXPECT_EQ(count.resets, 1);

    // A running download whose bytes move repaints its row, not the list.
    TestRoute held = TestRoute::Pattern(10000);
    held.holdAfter = 4000;
    held.release = std::make_shared<std::atomic<bool>>(false);
    http.SetRoute("/held.bin", held);
    form->cbPause.SetChecked(false);
    Tick();  // dispatches and starts /later.bin
    RunAll();
    const int resetsBefore = count.resets;
    Download(http.Url("/held.bin"));
    Tick();  // its first step: the row joins
    EXPECT_EQ(count.resets, resetsBefore + 1);
    EXPECT_EQ(Model().rowCount(), 4);
    count.changedRows = 0;
    ASSERT_TRUE(Eventually([&] {
        Tick();
        return Cell(3, M::Progress) == "40%";
    }));
    EXPECT_EQ(count.resets, resetsBefore + 1);
    EXPECT_GT(count.changedRows, 0);
    held.release->store(true);
    RunAll();
}

TEST_F(DownloadTable, CellsReadEmptyWhileTheListHasChangedAndNoPassHasRun) {
    form->cbPause.SetChecked(true);
    Post({http.Url("/later.bin")});
    Tick();
    ASSERT_EQ(Model().rowCount(), 1);
    ASSERT_EQ(Cell(0, M::Name), "later.bin");
    // The close empties the queue: the row's download is gone, and the
    // model must not read it, though it still counts the row.
    form->FormClose();
    EXPECT_EQ(Model().DownloadAt(0), nullptr);
    EXPECT_EQ(Cell(0, M::Name), "");
    EXPECT_FALSE(Model().data(Model().index(0, M::State)).isValid());
}

TEST_F(DownloadTable, AStartedDownloadIsARowAtOnceAndNamedAtItsFirstStep) {
    Download(http.Url("/a.bin"));
    // A refresh between the click and the pass that begins it.
    Model().Refresh();
    ASSERT_EQ(Model().rowCount(), 1);
    EXPECT_EQ(Cell(0, M::State), "starting");
    SignalCount count(Model());
    Tick();
    ASSERT_EQ(Model().rowCount(), 1);
    // Its first step fixed its job: the row shows it without a reset.
    EXPECT_EQ(Cell(0, M::Name), "a.bin");
    EXPECT_EQ(Cell(0, M::Folder), From8Bit(OutDir()));
    EXPECT_GT(count.changedRows, 0);
    RunAll();
    EXPECT_EQ(Cell(0, M::State), "finished");
}
