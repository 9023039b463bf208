// Links dropped on the window, or pasted with Ctrl+V outside its text
// fields, become jobs of their own in the queue and its journal, with the
// Outfolder field's folder; what is no http or https link is refused with
// a log line. The text fields keep their own drop and paste. Real widgets,
// the real worker and the test HTTP server.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "ServerForm.h"
#include "handoff/ProcessState.h"
#include "http/TestHttpServer.h"
#include "queue/QueueJournal.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"

namespace {

// The caller owns the data and has to keep it alive over the whole drop, because drag and drop
// events hold only a pointer to it.
std::unique_ptr<QMimeData> UriList(const QList<QUrl>& urls) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);  // text/uri-list, as a file manager or a browser gives it
    return data;
}

// Carries text only and no list of URLs, so links have to be found among the words.
std::unique_ptr<QMimeData> PlainText(const QString& text) {
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    return data;
}

// A drag that enters `target` and is dropped there; true when the drop
// was accepted.
bool DropOn(QWidget* target, const QMimeData* data) {
    // Two actions are on offer, so the copy checked below is a choice made by the receiver and not
    // the only action it could take.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    // Sent straight to the widget, with no real drag or mouse. sendEvent returns after the event
    // has been handled, so the accepted flag can be read on the next line.
    QDragEnterEvent enter(QPoint(5, 5), offered, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // As in a real drag, a widget that refuses the enter gets no drop. False can therefore come
    // from either step, and callers that care which reason applied compare the log.
    if (!enter.isAccepted()) return false;
    // The window never takes a move: the source keeps what it gave.
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    // The same mime data goes into both events, so what was judged at the enter is also what gets
    // dropped.
    QDropEvent drop(QPointF(5, 5), offered, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// The key press goes to the given widget whether or not it has the focus. Qt passes a key press
// that a widget ignores on to its parent, which is how one sent to a button can reach the window.
// The text "\x16" is the control character that Ctrl+V types.
void PressPaste(QWidget* target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QApplication::sendEvent(target, &press);
}

}  // namespace

class DropAndPaste : public ServerForm {
protected:
    void SetUp() override {
        ServerForm::SetUp();
        http.SetRoute("/a.bin", TestRoute::Pattern(2000));
        http.SetRoute("/b.bin", TestRoute::Pattern(3000));
        // Fields of the URL typed last: none of them belongs to a dropped link.
        form->ComboBox1.SetText("http://typed.example/typed.bin");
        form->edReferer.SetText("http://ref.example/");
        form->edCookie.SetText("k=v");
        form->edOutfile.SetText("typed-name.bin");
        form->edComment.SetText("a comment");
        // The clipboard belongs to the application, not to the form, so text left by one test
        // would still be there in the next. The test that pastes without a link counts on it being
        // empty here.
        QGuiApplication::clipboard()->clear();
    }
    std::vector<JobTexts> Waiting() const { return form->Downloads().WaitingJobs(); }
    // Reads the file again at each call, so it shows what is on disk at that moment and not what
    // the form holds in memory.
    std::vector<JobTexts> Journaled() const {
        return ReadQueueJournal(QueueJournalPath(dir + "/hopvane.ini")).contents.jobs;
    }
    QUrl Link(const std::string& path) const { return QUrl(From8Bit(http.Url(path))); }

    TestHttpServer http;
};

TEST_F(DropAndPaste, DroppedLinksAreQueuedInOrderWithTheFolderAndTheJournalHoldsThem) {
    const auto data = UriList({Link("/a.bin"), Link("/b.bin")});
    EXPECT_TRUE(DropOn(form.get(), data.get()));

    const std::vector<JobTexts> waiting = Waiting();
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].url, http.Url("/a.bin"));
    EXPECT_EQ(waiting[1].url, http.Url("/b.bin"));
    // SetUp typed a referer, a cookie, a file name and a comment into the form. Of the form's
    // fields checked here, only the folder may reach a dropped job.
    for (const JobTexts& job : waiting) {
        EXPECT_EQ(job.outFolder, OutDir());
        EXPECT_EQ(job.referer, "");
        EXPECT_EQ(job.cookie, "");
        EXPECT_EQ(job.outFile, "");
        EXPECT_EQ(job.comment, "");
    }
    const std::vector<JobTexts> journal = Journaled();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].url, http.Url("/a.bin"));
    EXPECT_EQ(journal[1].url, http.Url("/b.bin"));
    EXPECT_EQ(journal[1].outFolder, OutDir());
    EXPECT_TRUE(InOrder(NewLog(), {"Data in to que:", "url: " + From8Bit(http.Url("/a.bin")), "referer: ",
                                   "out file: ", "Data in to que:", "url: " + From8Bit(http.Url("/b.bin"))}));

    // The passes download them one after the other, each under its own
    // name, without the typed referer or cookie.
    for (int job = 0; job < 2; ++job) {
        // One round per job: the pass takes a single job from the queue and RunToIdle() carries it
        // to its end. A negative result stops the test before the files are compared.
        Tick();  // dispatches the next job
        ASSERT_GE(RunToIdle(), 0);
    }
    EXPECT_TRUE(BodyIs(OutDir() + "/a.bin", 2000));
    EXPECT_TRUE(BodyIs(OutDir() + "/b.bin", 3000));
    const auto requests = http.Requests();
    // Guards front() and back(), which must not be called on an empty list. Only the first and
    // last targets are compared, so the number of requests a download takes does not matter.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().target, "/a.bin");
    EXPECT_EQ(requests.back().target, "/b.bin");
    for (const auto& request : requests) {
        // An empty string would not pass here: the request must have no referer at all, and
        // likewise no cookie.
        EXPECT_EQ(request.referer, std::nullopt) << request.target;
        EXPECT_EQ(request.cookie, std::nullopt) << request.target;
    }
    // Jobs that were dispatched and ended must have left the journal, or they would be queued
    // again from it.
    EXPECT_TRUE(Journaled().empty());
}

TEST_F(DropAndPaste, DroppedTextWithLinksQueuesEachLinkOnce) {
    // Three links, two jobs: the second /a.bin is dropped as a repeat. The angle brackets, the
    // comma and the full stop touch the links and must not become part of a URL.
    const auto data = PlainText("Two files: <" + From8Bit(http.Url("/a.bin")) + ">,\n" +
                                From8Bit(http.Url("/b.bin")) + ". And again " + From8Bit(http.Url("/a.bin")));
    EXPECT_TRUE(DropOn(form.get(), data.get()));
    const std::vector<JobTexts> waiting = Waiting();
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].url, http.Url("/a.bin"));
    EXPECT_EQ(waiting[1].url, http.Url("/b.bin"));
}

struct RefusedCase {
    const char* name;
    // A function that builds the data, not the data itself: googletest copies its parameters, and
    // a unique_ptr member would make the case impossible to copy.
    std::function<std::unique_ptr<QMimeData>()> data;
    QString logLine;
};

class RefusedDrop : public DropAndPaste, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDrop, QueuesNothingAndSaysWhy) {
    const auto data = GetParam().data();
    EXPECT_FALSE(DropOn(form.get(), data.get()));
    EXPECT_EQ(form->Downloads().WaitingCount(), 0u);
    EXPECT_TRUE(Journaled().empty());
    // The whole new log is compared, so the refusal must be logged exactly once although a drop
    // consists of an enter and a drop event.
    EXPECT_EQ(NewLog(), QStringList{GetParam().logLine});
    // Nothing waits, so the next pass starts nothing.
    Tick();
    EXPECT_TRUE(http.Requests().empty());
}

// A refused link is quoted in its log line, while text in which nothing looks like a link gets the
// general wording. The last argument turns each case's name into the test's name, so names must be
// unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Drops, RefusedDrop,
    ::testing::Values(RefusedCase{"LocalFile", [] { return UriList({QUrl::fromLocalFile("/etc/passwd")}); },
                                  "Drop refused: \"file:///etc/passwd\" is not an http or https link"},
                      RefusedCase{
                          "Javascript", [] { return PlainText("javascript:alert(document.cookie)"); },
                          "Drop refused: \"javascript:alert(document.cookie)\" is not an http or https link"},
                      RefusedCase{"TextWithoutALink", [] { return PlainText("just a few words, no link"); },
                                  "Drop refused: no http or https link in what was dropped"},
                      RefusedCase{"FtpLink", [] { return UriList({QUrl("ftp://127.0.0.1/a.bin")}); },
                                  "Drop refused: \"ftp://127.0.0.1/a.bin\" is not an http or https link"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DropAndPaste, AMixedDropQueuesItsLinksAndRefusesTheRest) {
    const auto data = UriList({QUrl::fromLocalFile("/tmp/x.txt"), Link("/a.bin")});
    // One usable link is enough for the drop to be accepted, even when a refused entry comes
    // before it.
    EXPECT_TRUE(DropOn(form.get(), data.get()));
    ASSERT_EQ(Waiting().size(), 1u);
    EXPECT_EQ(Waiting()[0].url, http.Url("/a.bin"));
    EXPECT_TRUE(InOrder(NewLog(), {"Drop refused: \"file:///tmp/x.txt\" is not an http or https link",
                                   "Data in to que:", "url: " + From8Bit(http.Url("/a.bin"))}));
}

TEST_F(DropAndPaste, ADropOnTheLogQueuesButADropOnATextFieldPastesThere) {
    const auto data = PlainText(From8Bit(http.Url("/a.bin")));
    const QStringList logBefore = form->Memo1.Lines();
    // The log is a scrolling text widget, and Qt delivers drops on such a widget to its viewport,
    // so the event is sent there.
    EXPECT_TRUE(DropOn(form->Memo1.widget()->viewport(), data.get()));
    ASSERT_EQ(Waiting().size(), 1u);
    // Only the queue's own lines came in; nothing was pasted into the log.
    const QStringList queued{"Data in to que:", "url: " + From8Bit(http.Url("/a.bin")),
                             "referer: ", "out file: "};
    EXPECT_EQ(form->Memo1.Lines(), logBefore + queued);

    // Emptied first, since the paste adds to the text already there and the comparison below wants
    // the link alone.
    form->edReferer.SetText(QString());
    // The result is left unread on purpose: what counts is that the text landed in the field and
    // the queue still holds one job.
    DropOn(form->edReferer.widget(), data.get());
    EXPECT_EQ(form->edReferer.Text(), From8Bit(http.Url("/a.bin")));
    EXPECT_EQ(Waiting().size(), 1u);
}

TEST_F(DropAndPaste, CtrlVOutsideTextFieldsQueuesTheClipboardsLinks) {
    QGuiApplication::clipboard()->setText(From8Bit(http.Url("/a.bin")) + "\n" + From8Bit(http.Url("/b.bin")));
    PressPaste(form->btDownload.widget());  // the focus on a button
    ASSERT_EQ(Waiting().size(), 2u);
    EXPECT_EQ(Waiting()[0].url, http.Url("/a.bin"));
    EXPECT_EQ(Waiting()[1].url, http.Url("/b.bin"));
    EXPECT_EQ(Waiting()[1].outFolder, OutDir());

    // The log is no text field: the link is queued, not pasted into it.
    const QString logBefore = form->Memo1.Text();
    QGuiApplication::clipboard()->setText(From8Bit(http.Url("/b.bin")));
    PressPaste(form->Memo1.widget());
    // /b.bin is already waiting and is queued again: repeats are dropped within one paste, not
    // against the queue. The count goes from 2 to 3 here and to 4 with the next paste.
    ASSERT_EQ(Waiting().size(), 3u);
    EXPECT_TRUE(form->Memo1.Text().startsWith(logBefore + "\nData in to que:"));
    PressPaste(form.get());  // the focus on the window itself
    EXPECT_EQ(Waiting().size(), 4u);

    const std::vector<JobTexts> journal = Journaled();
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[0].url, http.Url("/a.bin"));
    EXPECT_EQ(journal[3].url, http.Url("/b.bin"));
}

TEST_F(DropAndPaste, CtrlVInATextFieldPastesThereAndQueuesNothing) {
    QGuiApplication::clipboard()->setText(From8Bit(http.Url("/a.bin")));
    // SetUp left "k=v" in this field, which would otherwise stay beside the pasted link.
    form->edCookie.SetText(QString());
    PressPaste(form->edCookie.widget());
    EXPECT_EQ(form->edCookie.Text(), From8Bit(http.Url("/a.bin")));
    form->ComboBox1.SetText(QString());
    PressPaste(form->ComboBox1.widget());
    EXPECT_EQ(form->ComboBox1.Text(), From8Bit(http.Url("/a.bin")));
    EXPECT_EQ(form->Downloads().WaitingCount(), 0u);
    EXPECT_FALSE(NewLog().contains("Data in to que:"));
}

TEST_F(DropAndPaste, CtrlVWithoutALinkOnTheClipboardSaysSo) {
    // The first paste finds the clipboard as SetUp cleared it, the second finds a link of the
    // wrong kind. Each has its own log line.
    PressPaste(form->btDownload.widget());
    QGuiApplication::clipboard()->setText("file:///etc/passwd");
    PressPaste(form->btDownload.widget());
    // The extra parentheses keep the preprocessor from taking the comma inside the braces as one
    // between macro arguments.
    EXPECT_EQ(NewLog(), (QStringList{"Paste refused: no http or https link on the clipboard",
                                     "Paste refused: \"file:///etc/passwd\" is not an http or https link"}));
    EXPECT_EQ(form->Downloads().WaitingCount(), 0u);
}

TEST_F(DropAndPaste, AWindowThatDoesNotServeTheQueueTakesNoLink) {
    instanceRole = ROLE_CLIENT;
    const auto data = PlainText(From8Bit(http.Url("/a.bin")));
    EXPECT_FALSE(DropOn(form.get(), data.get()));
    // Set back before the remaining checks. The check above is an EXPECT, which does not leave the
    // test when it fails, so this line is reached and the role does not leak into later tests.
    instanceRole = ROLE_SERVER;
    EXPECT_EQ(form->Downloads().WaitingCount(), 0u);
    EXPECT_EQ(NewLog(), QStringList{"Drop refused: this window does not serve the download queue"});
}

TEST_F(DropAndPaste, ALinkTooLongForTheQueueIsRefusedAsATypedOneIs) {
    // As many x as JobRecord::url has bytes, with the server's address in front, so the link
    // cannot fit whatever port the server got. Taking the size from the field keeps the test right
    // if the field grows.
    const QString longLink = From8Bit(http.Url("/")) + QString(sizeof JobRecord::url, QLatin1Char('x'));
    const auto data = PlainText(longLink + " " + From8Bit(http.Url("/a.bin")));
    // The link that is too long comes first and does not stop the one after it, so the drop as a
    // whole is still accepted.
    EXPECT_TRUE(DropOn(form.get(), data.get()));
    ASSERT_EQ(Waiting().size(), 1u);
    EXPECT_EQ(Waiting()[0].url, http.Url("/a.bin"));
    EXPECT_TRUE(NewLog().contains("ERROR: url too long for the job queue"));
}
