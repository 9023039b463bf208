// The list keeps every download as a row: ended ones stay with how they
// ended and where the file went, the current one and the waiting ones
// follow in queue order, and each row has its own log lines, the worker's
// lines of its requests among them. The real worker and the test server.
#include <algorithm>
#include <fstream>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "queue/EndedRows.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "worker/UThreadCurl.h"

namespace {

bool Holds(const std::deque<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

}  // namespace

class DownloadRows : public ServerForm {
protected:
    void SetUp() override {
        ServerForm::SetUp();
        TestRoute named = TestRoute::Pattern(3000);
        named.getHeaders.emplace_back("X-Only-Here", "a");
        http.SetRoute("/a.bin", named);
        http.SetRoute("/missing.bin", TestRoute::Error(404));
        http.SetRoute("/c.bin", TestRoute::Pattern(5000));
    }
    TestHttpServer http;
};

TEST_F(DownloadRows, EndedDownloadsStayInOrderWithHowTheyEnded) {
    form->Downloads().readyForNext = 0;  // hold the queue while the jobs come in
    for (const char* path : {"/a.bin", "/missing.bin", "/c.bin"}) {
        Post({http.Url(path)});
        Tick();
    }
    ASSERT_EQ(form->Downloads().Rows().size(), 3u);
    for (const TDownload* row : form->Downloads().Rows()) EXPECT_EQ(row->keeping, TDownload::Keeping::Waiting);
    form->Downloads().readyForNext = 1;
    Tick();
    RunAll();

    const std::vector<const TDownload*> rows = form->Downloads().Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->job.url, http.Url("/a.bin"));
    EXPECT_EQ(rows[0]->outcome, TDownload::Outcome::Finished);
    EXPECT_EQ(rows[0]->endPath, OutDir() + "/a.bin");
    EXPECT_EQ(rows[0]->endSize, 3000u);
    EXPECT_GT(rows[0]->endedAt, 0);
    EXPECT_EQ(rows[1]->job.url, http.Url("/missing.bin"));
    EXPECT_EQ(rows[1]->outcome, TDownload::Outcome::Failed);
    EXPECT_EQ(rows[1]->endWords, "HTTP 404 Not Found");
    EXPECT_EQ(rows[2]->outcome, TDownload::Outcome::Finished);
    EXPECT_TRUE(BodyIs(OutDir() + "/c.bin", 5000));
    // Ids tell the rows apart for as long as they live.
    EXPECT_LT(rows[0]->id, rows[1]->id);
    EXPECT_LT(rows[1]->id, rows[2]->id);
    EXPECT_EQ(form->Downloads().Find(rows[1]->id), rows[1]);
}

TEST_F(DownloadRows, EachRowHasItsOwnLogWithTheWorkersLinesOfItsRequests) {
    Download(http.Url("/a.bin"));
    RunAll();
    Download(http.Url("/missing.bin"));
    RunAll();
    const std::vector<const TDownload*> rows = form->Downloads().Rows();
    ASSERT_EQ(rows.size(), 2u);
    const std::deque<std::string>& first = rows[0]->OwnLog();
    const std::deque<std::string>& second = rows[1]->OwnLog();
    EXPECT_TRUE(Holds(first, "download step 1"));
    EXPECT_TRUE(Holds(first, "HTTP code: 200"));
    // A header line comes from the worker, tagged with its record.
    EXPECT_TRUE(Holds(first, "HEADER: X-Only-Here: a"));
    EXPECT_FALSE(Holds(second, "HEADER: X-Only-Here: a"));
    EXPECT_TRUE(Holds(second, "HTTP code: 404"));
    EXPECT_FALSE(Holds(first, "HTTP code: 404"));
    // The window's log still has every line of both, in order.
    EXPECT_TRUE(InOrder(NewLog(), {"HTTP code: 200", "HEADER: X-Only-Here: a", "HTTP code: 404"}));
}

TEST_F(DownloadRows, OnlyTheNewestEndedRowsAreKept) {
    // Each ended download joins the rows; past the cap the oldest leave.
    EXPECT_EQ(form->Downloads().maxEndedRows, 1000u);
    const std::size_t cap = 5;
    form->Downloads().maxEndedRows = cap;
    std::uint64_t firstId = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        form->ComboBox1.SetText(QStringLiteral("ftp://127.0.0.1/refused"));  // refused at the first step
        form->btDownload.Click();
        Tick();
        if (i == 0) firstId = form->Downloads().Current().id;
    }
    Download(http.Url("/c.bin"));  // the third refused one becomes a row
    RunAll();
    ASSERT_EQ(form->Downloads().EndedCount(), 3u);
    EXPECT_EQ(form->Downloads().Rows().front()->outcome, TDownload::Outcome::Failed);
    EXPECT_EQ(form->Downloads().Rows().front()->endWords,
              "ERROR: only http and https URLs can be downloaded: ftp://127.0.0.1/refused");
    for (std::size_t i = 0; i < cap; ++i) {
        form->ComboBox1.SetText(QStringLiteral("ftp://127.0.0.1/refused"));
        form->btDownload.Click();
        Tick();
    }
    EXPECT_EQ(form->Downloads().EndedCount(), cap);
    EXPECT_EQ(form->Downloads().Find(firstId), nullptr);
    EXPECT_EQ(form->Downloads().Rows().size(), cap + 1);  // and the current one
}

TEST_F(DownloadRows, EndedRowsComeBackAfterARestartWithoutTheirSecrets) {
    form->edCookie.SetText("secret=1");
    Download(http.Url("/a.bin"));
    RunAll();
    Download(http.Url("/missing.bin"));
    RunAll();
    const std::string rowsFile = dir + "/hopvane.rows";
    EXPECT_EQ(ReadFile(rowsFile).find("secret=1"), std::string::npos);

    RestartWindow();

    const std::vector<const TDownload*> rows = form->Downloads().Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->job.url, http.Url("/a.bin"));
    EXPECT_EQ(rows[0]->outcome, TDownload::Outcome::Finished);
    EXPECT_EQ(rows[0]->endPath, OutDir() + "/a.bin");
    EXPECT_EQ(rows[0]->endSize, 3000u);
    EXPECT_EQ(rows[1]->outcome, TDownload::Outcome::Failed);
    EXPECT_EQ(rows[1]->endWords, "HTTP 404 Not Found");
    EXPECT_GT(rows[1]->endedAt, 0);
    EXPECT_TRUE(rows[1]->texts.cookie.empty());
    // A failed row of an earlier run can be tried again.
    http.SetRoute("/missing.bin", TestRoute::Pattern(700));
    ASSERT_TRUE(form->RetryRow(rows[1]->id));
    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/missing.bin", 700));
}

TEST_F(DownloadRows, ARowsFileGrownPastTwiceTheCapIsCutToTheNewestAtTheStart) {
    form->Downloads().maxEndedRows = 2;
    for (int i = 0; i < 5; ++i) {
        form->ComboBox1.SetText(QStringLiteral("ftp://127.0.0.1/%1").arg(i));  // refused at the first step
        form->btDownload.Click();
        Tick();
    }
    const std::string rowsFile = dir + "/hopvane.rows";
    // Appended one by one; rewritten to the newest two once past four.
    EndedRowsContents kept;
    ASSERT_EQ(ReadEndedRows(rowsFile, &kept), 0);
    EXPECT_FALSE(kept.damaged);
    EXPECT_LE(kept.rows.size(), 4u);
    EXPECT_EQ(kept.rows.back().job.url, "ftp://127.0.0.1/4");
    // A torn append at the end is cut away at the next start.
    std::ofstream(rowsFile, std::ios::app) << "row finished 12 34 5";
    RestartWindow([this] { form->Downloads().maxEndedRows = 2; });
    ASSERT_EQ(ReadEndedRows(rowsFile, &kept), 0);
    EXPECT_FALSE(kept.damaged);
    ASSERT_EQ(kept.rows.size(), 2u);
    EXPECT_EQ(kept.rows[0].job.url, "ftp://127.0.0.1/3");
    EXPECT_EQ(kept.rows[1].job.url, "ftp://127.0.0.1/4");
    EXPECT_EQ(form->Downloads().EndedCount(), 2u);
}
