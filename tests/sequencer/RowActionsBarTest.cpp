// The list's toolbar, context menu and keys on a real pane: which actions
// a row offers, that the cancel of many bytes and the delete of a file
// ask first, that only the published file is opened or deleted (never a
// link put in its place), and that the keys act on the selected rows.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ServerForm.h"
#include "checksum/Digest.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "window/DownloadPane.h"
#include "window/RowActionsBar.h"

namespace fs = std::filesystem;
using Act = TRowActionsBar::Act;

// Runs the bar against a real form, pane and test server, with its confirm and open hooks replaced
// by recorders, so no dialog or desktop program is involved. Tests select a row, call Run and
// compare its result with the questions, opened links, files and rows left behind.
class RowActionsBarTest : public ServerForm {
protected:
    void SetUp() override {
        // The base set-up comes first because the pane and the bar are built on its form.
        ServerForm::SetUp();
        http.SetRoute("/a.bin", TestRoute::Pattern(3000));
        http.SetRoute("/missing.bin", TestRoute::Error(404));
        // Shared with the route: while it is false, the body of /big.bin stands still at 2 of its
        // 3 MiB.
        release = std::make_shared<std::atomic<bool>>(false);
        TestRoute held = TestRoute::Pattern(3 * 1024 * 1024);
        held.holdAfter = 2 * 1024 * 1024;  // past the 1 MiB that makes a cancel ask
        held.release = release;
        http.SetRoute("/big.bin", held);
        pane = std::make_unique<TDownloadPane>(form->DownloadTable());
        bar = new TRowActionsBar(*form, *pane);
        // Captures this, not a copy of answer, so a test can change its reply between two runs.
        bar->confirm = [this](const QString& question) {
            questions << question;
            return answer;
        };
        bar->open = [this](const QUrl& url) {
            opened << url;
            return true;
        };
    }
    void TearDown() override {
        // Lets a body still held at 2 MiB go on before the fixture is taken down.
        release->store(true);
        // The pane shows the form's table, so it goes before the base tear-down; the bar it owns
        // goes with it.
        pane.reset();
        ServerForm::TearDown();
    }
    void Select(std::uint64_t id) {
        Tick();  // the model follows the list
        ASSERT_TRUE(pane->SelectId(id));
    }
    // Gives the row's id while the download is still Current. A later download takes that place,
    // so tests keep the id and look the row up by it.
    std::uint64_t Finished() {
        Download(http.Url("/a.bin"));
        RunAll();
        return form->Downloads().Current().id;
    }
    TestHttpServer http;
    std::shared_ptr<std::atomic<bool>> release;
    std::unique_ptr<TDownloadPane> pane;
    TRowActionsBar* bar = nullptr;  // owned by the pane
    QStringList questions;
    bool answer = false;
    QList<QUrl> opened;
};

TEST_F(RowActionsBarTest, EachRowOffersWhatAppliesToIt) {
    const std::uint64_t done = Finished();
    Download(http.Url("/missing.bin"));
    RunAll();
    const std::uint64_t failed = form->Downloads().Current().id;
    // Set before the post, so /later.bin stays waiting and is not fetched; that is why it needs no
    // route.
    form->cbPause.SetChecked(true);
    Post({http.Url("/later.bin")});
    Tick();
    const std::uint64_t waiting = form->Downloads().Rows().back()->id;

    Select(done);
    // The vectors are compared whole, so the order of the menu entries counts as well as their
    // presence.
    EXPECT_EQ(bar->MenuFor(), (std::vector<Act>{Act::Open, Act::OpenFolder, Act::CopyLink, Act::CopyChecksum,
                                                Act::VerifyChecksum, Act::Remove, Act::RemoveAndDelete}));
    Select(failed);
    EXPECT_EQ(bar->MenuFor(), (std::vector<Act>{Act::Retry, Act::ChangeLink, Act::CopyLink, Act::Remove}));
    Select(waiting);
    EXPECT_EQ(bar->MenuFor(), (std::vector<Act>{Act::Pause, Act::Cancel, Act::StartNow, Act::CopyLink,
                                                Act::SpeedLimit, Act::MoveTop, Act::MoveUp, Act::MoveDown,
                                                Act::MoveBottom, Act::Remove}));
    // Run works on the selection, here still the waiting row, whose link the next line expects.
    EXPECT_EQ(bar->Run(Act::CopyLink), 1);
    EXPECT_EQ(QApplication::clipboard()->text(), From8Bit(http.Url("/later.bin")));
}

TEST_F(RowActionsBarTest, CopySha256PutsTheFinishedFilesDigestOnTheClipboard) {
    const std::uint64_t first = Finished();
    Download(http.Url("/missing.bin"));
    RunAll();
    const std::uint64_t failed = form->Downloads().Current().id;
    Select(first);
    // A known text first, so the check below cannot pass on something left on the clipboard
    // earlier.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_EQ(bar->Run(Act::CopyChecksum), 1);
    // Computed here from the published file, independently of the digest the row holds.
    const auto sha256 = DigestOfFile(OutDir() + "/a.bin", TDigestKind::Sha256);
    ASSERT_TRUE(sha256);
    EXPECT_EQ(QApplication::clipboard()->text(), From8Bit(*sha256));
    // A failed row has no digest to copy: the clipboard keeps what it had.
    Select(failed);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_EQ(bar->Run(Act::CopyChecksum), 0);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(RowActionsBarTest, VerifyChecksumAsksOnceAndTheRowSaysTheVerdict) {
    const std::uint64_t id = Finished();
    const auto sha256 = DigestOfFile(OutDir() + "/a.bin", TDigestKind::Sha256);
    const auto md5 = DigestOfFile(OutDir() + "/a.bin", TDigestKind::Md5);
    ASSERT_TRUE(sha256 && md5);
    QStringList asked, told;
    // The hook below reads this by reference, so each assignment sets the reply to the next
    // question.
    QString answerWith;
    bar->askChecksum = [&](const QString& name) -> std::optional<QString> {
        asked << name;
        return answerWith;
    };
    bar->tell = [&](const QString& why) { told << why; };
    // Ticks first so the model has caught up, then finds the row by id again instead of trusting
    // an old index.
    auto state = [&] {
        Tick();
        const int row = form->DownloadTable().RowOf(id);
        return form->DownloadTable().data(form->DownloadTable().index(row, TDownloadTableModel::State)).toString();
    };
    Select(id);
    // The digest may carry its kind as a prefix; the MD5 further down is given bare.
    answerWith = From8Bit("sha256:" + *sha256);
    EXPECT_EQ(bar->Run(Act::VerifyChecksum), 1);
    EXPECT_EQ(asked, QStringList{QStringLiteral("a.bin")});
    // Polled, because the verdict need not be there when Run returns.
    EXPECT_TRUE(Eventually([&] { return state() == QStringLiteral("finished, checksum matches"); }));
    EXPECT_EQ(pane->rowDigest()->text(), From8Bit("checksum matches   SHA-256: " + *sha256));
    // An MD5 the download did not compute is read from the file.
    std::string wrong = *md5;
    // Changes one digit and keeps the text a well-formed MD5: a leading 0 becomes 1, anything else
    // becomes 0, so 9f... turns into 0f... and cannot match.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    answerWith = From8Bit(wrong);
    EXPECT_EQ(bar->Run(Act::VerifyChecksum), 1);
    EXPECT_TRUE(Eventually([&] { return state() == QStringLiteral("finished, checksum DOES NOT match"); }));
    // Text that is none of the three is refused, and says why.
    answerWith = QStringLiteral("not a digest");
    EXPECT_EQ(bar->Run(Act::VerifyChecksum), 0);
    // One message in all, so the two accepted checksums before it produced none.
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("nor a checksum file"))) << told[0].toStdString();
    EXPECT_EQ(state(), QStringLiteral("finished, checksum DOES NOT match")) << "the last verdict stays";
}

TEST_F(RowActionsBarTest, CancellingMoreThanAMebibyteAsksAndNoKeepsItRunning) {
    Download(http.Url("/big.bin"));
    ASSERT_TRUE(Eventually([&] {
        Tick();
        // 2 MiB is exactly where the route holds the body, so the download cannot finish while the
        // question is asked and answered.
        return form->Downloads().Current().Counters().bodyBytes >= 2 * 1024 * 1024;
    }, std::chrono::seconds(30)));
    const std::uint64_t id = form->Downloads().Current().id;
    Select(id);
    answer = false;
    // The refusal makes Run return 0, and the row must still be running after the tick below.
    EXPECT_EQ(bar->Run(Act::Cancel), 0);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("thrown away")));
    Tick();
    EXPECT_TRUE(form->Downloads().Current().Running());
    answer = true;
    EXPECT_EQ(bar->Run(Act::Cancel), 1);
    // The cancel takes effect in the worker, so the outcome is read after the form is idle again.
    ASSERT_GE(RunToIdle(), 0);
    EXPECT_EQ(form->Downloads().Current().outcome, TDownload::Outcome::Cancelled);
    EXPECT_FALSE(fs::exists(OutDir() + "/big.bin"));
}

TEST_F(RowActionsBarTest, OpenAndDeleteTouchOnlyThePublishedFileNeverALinkInItsPlace) {
    const std::uint64_t id = Finished();
    const std::string path = OutDir() + "/a.bin";
    Select(id);
    EXPECT_EQ(bar->Run(Act::Open), 1);
    EXPECT_EQ(bar->Run(Act::OpenFolder), 1);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(From8Bit(path)));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(From8Bit(OutDir())));

    // Someone put a link where the file was: it is neither opened nor
    // followed by the delete.
    const std::string target = dir + "/precious.txt";
    std::ofstream(target) << "keep me";
    // The name has to be free, since create_symlink fails on an existing path.
    fs::remove(path);
    fs::create_symlink(target, path);
    EXPECT_EQ(bar->Run(Act::Open), 0);
    answer = true;
    // Still returns 1 and drops the row, although the link's target must survive.
    EXPECT_EQ(bar->Run(Act::RemoveAndDelete), 1);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(form->Downloads().Find(id), nullptr);
}

TEST_F(RowActionsBarTest, RemoveAndDeleteAsksThenDeletesTheFileAndTheRow) {
    const std::uint64_t id = Finished();
    const std::string path = OutDir() + "/a.bin";
    Select(id);
    answer = false;
    EXPECT_EQ(bar->Run(Act::RemoveAndDelete), 0);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_NE(form->Downloads().Find(id), nullptr);
    answer = true;
    EXPECT_EQ(bar->Run(Act::RemoveAndDelete), 1);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(form->Downloads().Find(id), nullptr);
    // One question for each run: the refused one and the accepted one.
    EXPECT_EQ(questions.size(), 2);
}

TEST_F(RowActionsBarTest, TheTablesKeysActOnTheSelectedRows) {
    // Keeps both jobs waiting, so pausing and deleting act on queued rows and nothing is fetched
    // from /x or /y.
    form->cbPause.SetChecked(true);
    for (const char* path : {"/x", "/y"}) {
        Post({http.Url(path)});
        Tick();
    }
    const std::uint64_t first = form->Downloads().Rows()[0]->id;
    Select(first);
    // The table's own key actions, as a key press there triggers them.
    const auto press = [this](Qt::Key key) {
        // Counting the matches lets the caller assert exactly 1: a key with no action gives 0, and
        // a key bound twice gives 2.
        int triggered = 0;
        for (QAction* action : pane->table()->actions()) {
            if (action->shortcut() != QKeySequence(key)) continue;
            action->trigger();
            ++triggered;
        }
        return triggered;
    };
    ASSERT_EQ(press(Qt::Key_Space), 1);
    EXPECT_TRUE(form->Downloads().Find(first)->paused);
    // The same key toggles: the first press paused the row and this one resumes it.
    ASSERT_EQ(press(Qt::Key_Space), 1);
    EXPECT_FALSE(form->Downloads().Find(first)->paused);
    // Delete on the table removes the selected waiting job.
    ASSERT_EQ(press(Qt::Key_Delete), 1);
    EXPECT_EQ(form->Downloads().Find(first), nullptr);
    // Two jobs were posted and one removed, so /y alone is left.
    EXPECT_EQ(form->Downloads().WaitingCount(), 1u);
}

TEST_F(RowActionsBarTest, TheToolbarsNumberSetsDownloadsAtOnce) {
    // Setting the value must change the list's limit and the settings file directly; no tick comes
    // between this and the checks.
    bar->downloadsAtOnce()->setValue(5);
    EXPECT_EQ(form->Downloads().maxRunning, 5);
    EXPECT_NE(ReadFile(dir + "/hopvane.ini").find("maxdownloads=5"), std::string::npos);
}

TEST_F(RowActionsBarTest, TheToolbarShowsTheNumberTheSettingsHold) {
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // LoadSettings reads them.
    std::ofstream(dir + "/hopvane.ini") << "[config]\nmaxdownloads=3\n";
    form->LoadSettings();
    EXPECT_EQ(bar->downloadsAtOnce()->value(), 3);
    // The other way round from the test above: a limit set on the form must show in the toolbar's
    // box.
    form->SetDownloadsAtOnce(6);
    EXPECT_EQ(bar->downloadsAtOnce()->value(), 6);
}
