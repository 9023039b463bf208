// Enter in the URL box presses Download: it starts a download of the typed
// URL when none runs and queues the fields while one runs; the box's own
// handling of Enter neither adds to the history nor changes the typed URL.
// Real widgets, the real worker and the test HTTP server.
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <filesystem>
#include <ostream>

#include "ServerForm.h"
#include "downloads/SequencerState.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"

namespace {

struct EnterKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

void PrintTo(const EnterKey& k, std::ostream* os) {
    *os << k.name;
}

}  // namespace

class UrlBoxEnter : public ServerForm, public ::testing::WithParamInterface<EnterKey> {
protected:
    void SetUp() override {
        ServerForm::SetUp();
        http.SetRoute("/a.bin", TestRoute::Pattern(2000));
        http.SetRoute("/A.bin", TestRoute::Pattern(1500));
        TestRoute slow = TestRoute::Pattern(200000);
        slow.dropAfter = 100000;  // a second request finishes it
        http.SetRoute("/slow.bin", slow);
    }
    // The key as the user presses it with the focus in the URL box.
    void PressEnter() {
        QKeyEvent press(QEvent::KeyPress, GetParam().key, GetParam().modifiers, QStringLiteral("\r"));
        QApplication::sendEvent(form->ComboBox1.widget(), &press);
        QKeyEvent release(QEvent::KeyRelease, GetParam().key, GetParam().modifiers, QStringLiteral("\r"));
        QApplication::sendEvent(form->ComboBox1.widget(), &release);
    }
    // Runs ticks until no download runs and no job waits.
    TestHttpServer http;
};

TEST_P(UrlBoxEnter, StartsTheDownloadOfTheTypedUrlAndLeavesTheHistoryAlone) {
    form->ComboBox1.SetText(From8Bit(http.Url("/a.bin")));
    const QStringList history = form->ComboBox1.Items();
    PressEnter();
    EXPECT_EQ(form->ComboBox1.Items(), history);
    EXPECT_EQ(form->ComboBox1.Text(), From8Bit(http.Url("/a.bin")));
    EXPECT_NE(form->Downloads().Current().seqState, SEQ_IDLE);

    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/a.bin", 2000));
    EXPECT_FALSE(http.Requests("/a.bin").empty());
    // The finish's own history update, and nothing besides it.
    EXPECT_EQ(form->ComboBox1.ItemCount(), history.size());
    EXPECT_EQ(form->ComboBox1.Item(0), From8Bit(http.Url("/a.bin")));
}

TEST_P(UrlBoxEnter, WhileADownloadRunsQueuesTheFieldsAsTheNextJob) {
    Download(http.Url("/slow.bin"));
    HoldWorkerCommands();
    Tick();  // the job is fixed and the header request posted
    form->ComboBox1.SetText(From8Bit(http.Url("/a.bin")));
    PressEnter();
    ASSERT_EQ(form->Downloads().WaitingCount(), 1u);
    EXPECT_EQ(form->Downloads().WaitingJob(0).url, http.Url("/a.bin"));
    EXPECT_TRUE(InOrder(NewLog(), {"Data in to que:", "url: " + From8Bit(http.Url("/a.bin"))}));
    ReleaseWorkerCommands();

    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/slow.bin", 200000));
    EXPECT_TRUE(BodyIs(OutDir() + "/a.bin", 2000));
}

TEST_P(UrlBoxEnter, KeepsATypedUrlThatTheHistoryHoldsInAnotherCase) {
    // Paths are case-sensitive: "/A.bin" is not the history's "/a.bin".
    QStringList history = form->ComboBox1.Items();
    history[1] = From8Bit(http.Url("/a.bin"));
    form->ComboBox1.SetItems(history);
    const QString typed = From8Bit(http.Url("/A.bin"));
    form->ComboBox1.SetText(typed);
    PressEnter();
    EXPECT_EQ(form->ComboBox1.Text(), typed);
    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/A.bin", 1500));
    EXPECT_TRUE(http.Requests("/a.bin").empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, UrlBoxEnter,
                         ::testing::Values(EnterKey{"Return", Qt::Key_Return, Qt::NoModifier},
                                           EnterKey{"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier}),
                         [](const auto& info) { return std::string(info.param.name); });
