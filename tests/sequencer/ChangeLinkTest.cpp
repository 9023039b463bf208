// "Change link..." from a row's menu on a real window: a download whose link
// expired (a 403 after its first bytes) gets a fresh link and goes on from
// its bytes there; a link that is no http(s) URL is refused and the row
// stays as it was.
#include <QTableView>
#include <memory>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "window/DownloadPane.h"
#include "window/RowActionsBar.h"

namespace {

using Act = TRowActionsBar::Act;
constexpr std::uint64_t kLength = 400000;

class ChangeLinkTest : public ServerForm {
protected:
    void SetUp() override {
        ServerForm::SetUp();
        pane = std::make_unique<TDownloadPane>(form->DownloadTable());
        bar = new TRowActionsBar(*form, *pane);
        TestRoute expiring = TestRoute::Pattern(kLength);
        expiring.dropAfter = 150000;
        expiring.changeAfter = 2;  // the HEAD and the GET that is cut
        expiring.changed = std::make_shared<TestRoute>(TestRoute::Error(403));
        http.SetRoute("/expiring.bin", expiring);
        http.SetRoute("/fresh.bin", TestRoute::Pattern(kLength));
    }
    void TearDown() override {
        pane.reset();
        ServerForm::TearDown();
    }
    std::uint64_t FailedRow() {
        Download(http.Url("/expiring.bin"));
        RunAll();
        const TDownload& row = form->Downloads().Current();
        EXPECT_EQ(row.outcome, TDownload::Outcome::Failed);
        Tick();
        EXPECT_TRUE(pane->SelectId(row.id));
        return row.id;
    }
    TestHttpServer http;
    std::unique_ptr<TDownloadPane> pane;
    TRowActionsBar* bar = nullptr;  // owned by the pane
};

TEST_F(ChangeLinkTest, AnExpiredLinksRowGoesOnFromItsBytesAtTheFreshLink) {
    FailedRow();
    QString shown;
    bar->askLink = [&](const QString& current) -> std::optional<QString> {
        shown = current;
        return QString::fromStdString(http.Url("/fresh.bin"));
    };
    ASSERT_EQ(bar->Run(Act::ChangeLink), 1);
    EXPECT_EQ(shown.toStdString(), http.Url("/expiring.bin"));
    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/expiring.bin", kLength));
    const std::vector<RecordedRequest> fresh = http.Requests("/fresh.bin");
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[1].range, "bytes=150000-400000");
}

TEST_F(ChangeLinkTest, ALinkThatIsNoWebLinkIsRefusedAndTheRowStays) {
    const std::uint64_t id = FailedRow();
    bar->askLink = [](const QString&) -> std::optional<QString> {
        return QStringLiteral("file:///etc/passwd");
    };
    EXPECT_EQ(bar->Run(Act::ChangeLink), 0);
    const TDownload* row = form->Downloads().Find(id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->outcome, TDownload::Outcome::Failed);
    EXPECT_EQ(form->Downloads().WaitingCount(), 0u);
    EXPECT_TRUE(http.Requests("/fresh.bin").empty());
}

}  // namespace
