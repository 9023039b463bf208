// A pass reads again only the rows that can move (those in progress), so
// each action on a row must still show its new facts through the model
// after the next pass: every cell of the window's table is compared with
// a model made fresh over the same list, which reads every row.
#include <QAbstractItemModel>
#include <QPlainTextEdit>
#include <functional>
#include <string>
#include <vector>

#include "ServerForm.h"
#include "checksum/Digest.h"
#include "http/TestHttpServer.h"
#include "ui/TextCodec.h"
#include "window/DownloadTableModel.h"

namespace {

using M = TDownloadTableModel;

// The rows as the fixture leaves them: three ended ones (the first two
// before the last ended one), then three held in the paused queue.
struct Rows {
    std::uint64_t a = 0, missing = 0, c = 0, w1 = 0, w2 = 0, w3 = 0;
};

struct RowActionCase {
    const char* name;
    // The action; false fails the test (the list refused it).
    std::function<bool(TForm1&, const Rows&, const TestHttpServer&)> act;
    // What the table says after the next pass: the ids in row order and
    // the state of `row` (an id of Rows).
    std::function<std::vector<std::uint64_t>(const Rows&)> order;
    std::function<std::uint64_t(const Rows&)> row;
    const char* state;
};

void PrintTo(const RowActionCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Sha256Of(const std::string& path) {
    const auto digest = DigestOfFile(path, TDigestKind::Sha256);
    return digest ? *digest : std::string();
}

}  // namespace

class RowRefresh : public ServerForm, public ::testing::WithParamInterface<RowActionCase> {
protected:
    void SetUp() override {
        ServerForm::SetUp();
        http.SetRoute("/a.bin", TestRoute::Pattern(3000));
        http.SetRoute("/missing.bin", TestRoute::Error(404));
        http.SetRoute("/c.bin", TestRoute::Pattern(2000));
        for (const char* path : {"/a.bin", "/missing.bin", "/c.bin"}) {
            Download(http.Url(path));
            RunAll();
            ids.push_back(form->Downloads().Current().id);
        }
        form->cbPause.SetChecked(true);  // the next jobs stay in the queue
        for (const char* path : {"/w1.bin", "/w2.bin", "/w3.bin"}) {
            Post({http.Url(path), "", "", OutDir() + "/queued"});
            Tick();
            ids.push_back(form->Downloads().Rows().back()->id);
        }
        ASSERT_EQ(ids.size(), 6u);
        rows = {ids[0], ids[1], ids[2], ids[3], ids[4], ids[5]};
        ASSERT_EQ(Ids(), ids);
        ASSERT_EQ(State(rows.missing), "failed: HTTP 404 Not Found");
    }

    M& Model() { return form->DownloadTable(); }
    std::vector<std::uint64_t> Ids() {
        std::vector<std::uint64_t> held;
        for (int r = 0; r < Model().rowCount(); ++r) held.push_back(Model().IdAt(r));
        return held;
    }
    QString State(std::uint64_t id) {
        return Model().data(Model().index(Model().RowOf(id), M::State)).toString();
    }
    // Every cell the window's model shows is what a model reading every
    // row of the list now shows.
    ::testing::AssertionResult SameAsAFreshModel() {
        M fresh(form->Downloads());
        fresh.Refresh();
        if (fresh.rowCount() != Model().rowCount())
            return ::testing::AssertionFailure() << "rows " << Model().rowCount() << ", fresh " << fresh.rowCount();
        for (int r = 0; r < fresh.rowCount(); ++r) {
            for (int c = 0; c < M::ColumnCount; ++c) {
                for (const int role : {int(Qt::DisplayRole), M::kPercentRole}) {
                    const QVariant held = Model().data(Model().index(r, c), role);
                    const QVariant now = fresh.data(fresh.index(r, c), role);
                    if (held != now)
                        return ::testing::AssertionFailure()
                               << "row " << r << " column " << c << ": " << held.toString().toStdString()
                               << ", fresh " << now.toString().toStdString();
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    TestHttpServer http;
    std::vector<std::uint64_t> ids;
    Rows rows;
};

TEST_P(RowRefresh, TheNextPassShowsTheRowsNewFacts) {
    const RowActionCase& c = GetParam();
    ASSERT_TRUE(SameAsAFreshModel());
    ASSERT_TRUE(c.act(*form, rows, http));
    Tick();
    EXPECT_EQ(Ids(), c.order(rows));
    EXPECT_EQ(State(c.row(rows)), QString::fromLatin1(c.state));
    EXPECT_TRUE(SameAsAFreshModel());
    // Later passes keep it so.
    Tick();
    EXPECT_TRUE(SameAsAFreshModel());
}

INSTANTIATE_TEST_SUITE_P(
    EachAction, RowRefresh,
    ::testing::Values(
        RowActionCase{"VerifyAnEarlierEndedRow",
                      [](TForm1& f, const Rows& r, const TestHttpServer&) {
                          std::string why;
                          const std::string digest = Sha256Of(f.Downloads().Find(r.a)->endPath);
                          return !digest.empty() && f.VerifyRow(r.a, "sha256:" + digest, &why);
                      },
                      [](const Rows& r) { return std::vector{r.a, r.missing, r.c, r.w1, r.w2, r.w3}; },
                      [](const Rows& r) { return r.a; }, "finished, checksum matches"},
        RowActionCase{"VerifyAnEarlierEndedRowInThePassThatMovesTheQueue",
                      [](TForm1& f, const Rows& r, const TestHttpServer&) {
                          std::string why;
                          const std::string digest = Sha256Of(f.Downloads().Find(r.a)->endPath);
                          return !digest.empty() && f.VerifyRow(r.a, "sha256:" + digest, &why) &&
                                 f.MoveRow(r.w3, TDownloadList::Move::Top);
                      },
                      [](const Rows& r) { return std::vector{r.a, r.missing, r.c, r.w3, r.w1, r.w2}; },
                      [](const Rows& r) { return r.a; }, "finished, checksum matches"},
        RowActionCase{"VerifyTheLastEndedRowAgainstAWrongDigest",
                      [](TForm1& f, const Rows& r, const TestHttpServer&) {
                          std::string why;
                          std::string digest = Sha256Of(f.Downloads().Find(r.c)->endPath);
                          if (digest.empty()) return false;
                          digest[0] = digest[0] == '0' ? '1' : '0';
                          return f.VerifyRow(r.c, "sha256:" + digest, &why);
                      },
                      [](const Rows& r) { return std::vector{r.a, r.missing, r.c, r.w1, r.w2, r.w3}; },
                      [](const Rows& r) { return r.c; }, "finished, checksum DOES NOT match"},
        RowActionCase{"RetryAFailedRow",
                      [](TForm1& f, const Rows& r, const TestHttpServer&) { return f.RetryRow(r.missing); },
                      // Queued again at the end: a new row of its own.
                      [](const Rows& r) { return std::vector{r.a, r.c, r.w1, r.w2, r.w3, r.w3 + 1}; },
                      [](const Rows& r) { return r.w3 + 1; }, "waiting"},
        RowActionCase{"ChangeTheLinkOfAFailedRow",
                      [](TForm1& f, const Rows& r, const TestHttpServer& http) {
                          return f.ChangeRowLink(r.missing, From8Bit(http.Url("/moved.bin")));
                      },
                      [](const Rows& r) { return std::vector{r.a, r.c, r.w1, r.w2, r.w3, r.w3 + 1}; },
                      [](const Rows& r) { return r.w3 + 1; }, "waiting"},
        RowActionCase{"RemoveAnEarlierEndedRow",
                      [](TForm1& f, const Rows& r, const TestHttpServer&) { return f.RemoveRow(r.a); },
                      [](const Rows& r) { return std::vector{r.missing, r.c, r.w1, r.w2, r.w3}; },
                      [](const Rows& r) { return r.missing; }, "failed: HTTP 404 Not Found"},
        RowActionCase{"PauseAWaitingRow",
                      [](TForm1& f, const Rows& r, const TestHttpServer&) { return f.PauseRow(r.w2); },
                      [](const Rows& r) { return std::vector{r.a, r.missing, r.c, r.w1, r.w2, r.w3}; },
                      [](const Rows& r) { return r.w2; }, "paused"},
        RowActionCase{"ResumeAPausedRow",
                      [](TForm1& f, const Rows& r, const TestHttpServer&) {
                          if (!f.PauseRow(r.w2)) return false;
                          f.Timer1Timer();
                          return f.ResumeRow(r.w2);
                      },
                      [](const Rows& r) { return std::vector{r.a, r.missing, r.c, r.w1, r.w2, r.w3}; },
                      [](const Rows& r) { return r.w2; }, "waiting"},
        RowActionCase{"ChangeTheLinkOfAPausedRow",
                      [](TForm1& f, const Rows& r, const TestHttpServer& http) {
                          return f.PauseRow(r.w1) && f.ChangeRowLink(r.w1, From8Bit(http.Url("/w1-moved.bin")));
                      },
                      [](const Rows& r) { return std::vector{r.a, r.missing, r.c, r.w1, r.w2, r.w3}; },
                      [](const Rows& r) { return r.w1; }, "paused"},
        RowActionCase{"MoveAWaitingRowToTheTop",
                      [](TForm1& f, const Rows& r, const TestHttpServer&) {
                          return f.MoveRow(r.w3, TDownloadList::Move::Top);
                      },
                      [](const Rows& r) { return std::vector{r.a, r.missing, r.c, r.w3, r.w1, r.w2}; },
                      [](const Rows& r) { return r.w3; }, "waiting"},
        RowActionCase{"MoveAWaitingRowDown",
                      [](TForm1& f, const Rows& r, const TestHttpServer&) {
                          return f.MoveRow(r.w1, TDownloadList::Move::Down);
                      },
                      [](const Rows& r) { return std::vector{r.a, r.missing, r.c, r.w2, r.w1, r.w3}; },
                      [](const Rows& r) { return r.w1; }, "waiting"},
        RowActionCase{"StartAPausedRowNow",
                      [](TForm1& f, const Rows& r, const TestHttpServer&) {
                          return f.PauseRow(r.w3) && f.StartRowNow(r.w3);
                      },
                      // The queue itself is held: it waits at the front.
                      [](const Rows& r) { return std::vector{r.a, r.missing, r.c, r.w3, r.w1, r.w2}; },
                      [](const Rows& r) { return r.w3; }, "waiting"},
        RowActionCase{"CancelAWaitingRow",
                      [](TForm1& f, const Rows& r, const TestHttpServer&) { return f.CancelRow(r.w2); },
                      [](const Rows& r) { return std::vector{r.a, r.missing, r.c, r.w1, r.w3}; },
                      [](const Rows& r) { return r.w3; }, "waiting"}),
    [](const ::testing::TestParamInfo<RowActionCase>& info) { return std::string(info.param.name); });

// A check whose digest is read from the file ends some passes later, with
// no change of the rows: the row shows it then.
TEST_F(RowRefresh, AVerdictThatComesLaterShowsOnAnEarlierRow) {
    const auto md5 = DigestOfFile(form->Downloads().Find(rows.a)->endPath, TDigestKind::Md5);
    ASSERT_TRUE(md5);
    std::string why;
    ASSERT_TRUE(form->VerifyRow(rows.a, *md5, &why)) << why;
    Tick();
    EXPECT_TRUE(SameAsAFreshModel());
    ASSERT_TRUE(Eventually([&] {
        Tick();
        return State(rows.a) == QStringLiteral("finished, checksum matches");
    })) << State(rows.a).toStdString();
    EXPECT_TRUE(SameAsAFreshModel());
}

// The same when the pass that has the verdict also takes a job in (and so
// reads the rows anew): the row held from before is not taken as it was.
TEST_F(RowRefresh, AVerdictInAPassThatTakesAJobInShowsOnAnEarlierRow) {
    const auto md5 = DigestOfFile(form->Downloads().Find(rows.a)->endPath, TDigestKind::Md5);
    ASSERT_TRUE(md5);
    std::string why;
    ASSERT_TRUE(form->VerifyRow(rows.a, *md5, &why)) << why;
    int posted = 0;
    ASSERT_TRUE(Eventually([&] {
        // Every pass takes one job in while the digest is read.
        Post({http.Url("/more" + std::to_string(posted++) + ".bin")});
        Tick();
        return State(rows.a) == QStringLiteral("finished, checksum matches");
    })) << State(rows.a).toStdString();
    EXPECT_TRUE(SameAsAFreshModel());
}

// The queue listing follows every change of the waiting jobs, and comes
// back after the user typed into it.
TEST_F(RowRefresh, TheQueueListingFollowsTheWaitingJobs) {
    const auto listing = [&](std::initializer_list<const char*> paths) {
        QString text;
        for (const char* path : paths) text += From8Bit(http.Url(path)) + QStringLiteral("\n");
        return text;
    };
    EXPECT_EQ(form->Memo2.Text(), listing({"/w1.bin", "/w2.bin", "/w3.bin"}));
    ASSERT_TRUE(form->MoveRow(rows.w3, TDownloadList::Move::Top));
    Tick();
    EXPECT_EQ(form->Memo2.Text(), listing({"/w3.bin", "/w1.bin", "/w2.bin"}));
    ASSERT_TRUE(form->RemoveRow(rows.w1));
    Tick();
    EXPECT_EQ(form->Memo2.Text(), listing({"/w3.bin", "/w2.bin"}));
    form->Memo2.widget()->setPlainText(QStringLiteral("typed"));
    Tick();
    EXPECT_EQ(form->Memo2.Text(), listing({"/w3.bin", "/w2.bin"}));
    ASSERT_TRUE(form->PauseRow(rows.w2) && form->ChangeRowLink(rows.w2, From8Bit(http.Url("/w2-moved.bin"))));
    Tick();
    EXPECT_EQ(form->Memo2.Text(), listing({"/w3.bin", "/w2-moved.bin"}));
}
