// The speed limit and the retries as the user sets them: the settings
// file's keys "maxspeed" and "retries" (absent until set, unsound texts
// taken as none), the settings dialog, the toolbar's quick control and a
// row's own limit from its menu, all reaching the download list.
#include <QSpinBox>
#include <QTableView>
#include <fstream>
#include <memory>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "window/DownloadPane.h"
#include "window/RowActionsBar.h"
#include "window/SettingsDialog.h"

namespace {

using Act = TRowActionsBar::Act;

// This fixture reads and writes the settings file directly, so a test can check both directions:
// what LoadSettings makes of a given text, and what SaveSettings or a confirmed dialog leaves on
// disk.
class LimitSettings : public ServerForm {
protected:
    std::string Ini() const { return ReadFile(dir + "/hopvane.ini"); }
    // Replaces the whole file, so keys saved earlier in the test are gone. The section header is
    // added here and callers pass just the key lines. The stream is a temporary that closes at the
    // end of the statement, so the text is in the file before LoadSettings reads it.
    void Write(const std::string& lines) { std::ofstream(dir + "/hopvane.ini") << "[config]\n" << lines; }
};

TEST_F(LimitSettings, NeitherKeyIsWrittenUntilSetAndTheDefaultsChangeNothing) {
    form->LoadSettings();
    EXPECT_EQ(form->Downloads().maxSpeed, 0u);
    EXPECT_EQ(form->Downloads().retrySettings.retries, 0);
    form->SaveSettings();
    // The search is for the bare key without "=", so a key written with a zero or empty value
    // would fail here as well.
    EXPECT_EQ(Ini().find("maxspeed"), std::string::npos);
    EXPECT_EQ(Ini().find("retries"), std::string::npos);
}

TEST_F(LimitSettings, TheDialogSetsBothAndTheFileKeepsThem) {
    // The callback plays the user: it gets the dialog, edits its boxes, and its return value says
    // whether the dialog is confirmed (true) or left (false).
    form->ShowSettingsDialog([](TSettingsDialog& dialog) {
        EXPECT_EQ(dialog.SpeedLimit(), 0u);
        EXPECT_EQ(dialog.speedLimitBox()->text(), "none");
        EXPECT_EQ(dialog.retriesBox()->value(), 0);
        dialog.speedLimitBox()->setValue(2000);  // kB/s
        dialog.retriesBox()->setValue(5);
        return true;
    });
    // The box counts in thousands of bytes while the list and the file hold bytes, so 2000 in the
    // box becomes 2000000 here.
    EXPECT_EQ(form->Downloads().maxSpeed, 2000000u);
    EXPECT_EQ(form->Downloads().retrySettings.retries, 5);
    // No SaveSettings call comes before this: confirming the dialog has to write the file by
    // itself.
    EXPECT_NE(Ini().find("maxspeed=2000000"), std::string::npos);
    EXPECT_NE(Ini().find("retries=5"), std::string::npos);
    // A dialog left without confirming changes nothing.
    form->ShowSettingsDialog([](TSettingsDialog& dialog) {
        dialog.speedLimitBox()->setValue(0);
        dialog.retriesBox()->setValue(0);
        return false;
    });
    EXPECT_EQ(form->Downloads().maxSpeed, 2000000u);
    EXPECT_EQ(form->Downloads().retrySettings.retries, 5);
}

TEST_F(LimitSettings, ALimitThatIsNoWholeNumberOfKilobytesStaysAsItWasThroughTheDialog) {
    // 1500 bytes is one and a half units of the dialog's box. The 20 retries are the highest count
    // the tests expect to be accepted, as 21 is read as 0 in the "TooMany" case below.
    Write("maxspeed=1500\nretries=20\n");
    form->LoadSettings();
    EXPECT_EQ(form->Downloads().maxSpeed, 1500u);
    EXPECT_EQ(form->Downloads().retrySettings.retries, 20);
    form->ShowSettingsDialog([](TSettingsDialog& dialog) {
        EXPECT_EQ(dialog.speedLimitBox()->value(), 2);  // shown rounded
        return true;
    });
    // The box showed 2, so copying its value back would have made this 2000. A box the user did
    // not touch must leave the exact limit alone, in the list and in the file.
    EXPECT_EQ(form->Downloads().maxSpeed, 1500u);
    EXPECT_NE(Ini().find("maxspeed=1500"), std::string::npos);
}

struct TextCase {
    const char* name;
    const char* line;
    std::uint64_t maxSpeed;
    int retries;
};

class LimitTexts : public LimitSettings, public ::testing::WithParamInterface<TextCase> {};

TEST_P(LimitTexts, AreReadAsWholeNumbersElseNone) {
    Write(GetParam().line);
    form->LoadSettings();
    EXPECT_EQ(form->Downloads().maxSpeed, GetParam().maxSpeed);
    EXPECT_EQ(form->Downloads().retrySettings.retries, GetParam().retries);
}

// Each row gives the file's lines, then the expected limit and retries. "Huge" is twenty nines,
// beyond the largest 64-bit unsigned value (about 1.8e19), so the reader must notice the overflow
// and not wrap or clamp. "TooMany" and "Huge" leave the other key out, which must give 0 too.
INSTANTIATE_TEST_SUITE_P(Texts, LimitTexts,
                         ::testing::Values(TextCase{"Both", "maxspeed=500000\nretries=3\n", 500000, 3},
                                           TextCase{"Spaces", "maxspeed= 42 \nretries= 7 \n", 42, 7},
                                           TextCase{"Zero", "maxspeed=0\nretries=0\n", 0, 0},
                                           TextCase{"Negative", "maxspeed=-5\nretries=-1\n", 0, 0},
                                           TextCase{"Words", "maxspeed=fast\nretries=often\n", 0, 0},
                                           TextCase{"TooMany", "retries=21\n", 0, 0},
                                           TextCase{"Fraction", "maxspeed=1.5\nretries=2.5\n", 0, 0},
                                           TextCase{"Huge", "maxspeed=99999999999999999999\n", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Adds the download pane and its actions bar on top of the form, so tests can work the quick
// control and the row actions without opening a menu.
class LimitControls : public LimitSettings {
protected:
    // The base comes first because the pane is built on the form's table, and the bar on both the
    // form and the pane.
    void SetUp() override {
        LimitSettings::SetUp();
        pane = std::make_unique<TDownloadPane>(form->DownloadTable());
        bar = new TRowActionsBar(*form, *pane);
    }
    // Reverse order of SetUp: the pane goes while the form whose table it uses still stands. The
    // bar goes with it, so the bar pointer must not be used after this.
    void TearDown() override {
        pane.reset();
        LimitSettings::TearDown();
    }
    std::unique_ptr<TDownloadPane> pane;
    TRowActionsBar* bar = nullptr;  // owned by the pane
};

TEST_F(LimitControls, TheToolbarsLimitSetsTheGlobalLimitAndShowsTheSettings) {
    EXPECT_EQ(bar->speedLimit()->text(), "none");
    // Setting the value from code emits the same change signal as a user's edit, so the limit and
    // the file must follow at once, with nothing to confirm.
    bar->speedLimit()->setValue(750);
    EXPECT_EQ(form->Downloads().maxSpeed, 750000u);
    EXPECT_NE(Ini().find("maxspeed=750000"), std::string::npos);
    Write("maxspeed=3000000\n");
    form->LoadSettings();
    // Loading has to push the limit into the control as well: 3000000 bytes are shown as 3000.
    EXPECT_EQ(bar->speedLimit()->value(), 3000);
    // Showing the loaded limit is no change of it: the file stays as read.
    EXPECT_EQ(form->Downloads().maxSpeed, 3000000u);
    // The two controls show one limit, so lifting it in the dialog must turn the toolbar's text to
    // "none" too.
    form->ShowSettingsDialog([](TSettingsDialog& dialog) {
        dialog.speedLimitBox()->setValue(0);
        return true;
    });
    EXPECT_EQ(bar->speedLimit()->text(), "none");
}

TEST_F(LimitControls, ARowsOwnLimitIsAskedOnceForTheSelectionAndKeptByEachDownload) {
    form->cbPause.SetChecked(true);  // the jobs wait
    TestHttpServer http;
    Post({http.Url("/one.bin")});
    Tick();
    Post({http.Url("/two.bin")});
    Tick();
    // The pointers are kept across the ticks and both runs below to read the limits back. That
    // holds while the two rows stay in the list, and pausing keeps their jobs from running.
    const std::vector<const TDownload*> rows = form->Downloads().Rows();
    ASSERT_EQ(rows.size(), 2u);
    Tick();
    ASSERT_TRUE(pane->SelectId(rows[0]->id));
    pane->table()->selectAll();
    std::vector<std::uint64_t> asked;
    // Stands in for the question to the user. It is handed the current limit and answers with a
    // new one in bytes, or with nullopt for a cancel; recording the argument shows how often it
    // was asked.
    bar->askSpeedLimit = [&asked](std::uint64_t current) -> std::optional<std::uint64_t> {
        asked.push_back(current);
        return 64000;
    };
    // Run gives 2 for the two selected rows although the question came once with the current limit
    // 0. When the question is cancelled below, it gives 0.
    EXPECT_EQ(bar->Run(Act::SpeedLimit), 2);
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(rows[0]->speedLimit, 64000u);
    EXPECT_EQ(rows[1]->speedLimit, 64000u);
    // Cancelled: nothing changes.
    bar->askSpeedLimit = [](std::uint64_t) -> std::optional<std::uint64_t> { return std::nullopt; };
    EXPECT_EQ(bar->Run(Act::SpeedLimit), 0);
    EXPECT_EQ(rows[0]->speedLimit, 64000u);
}

}  // namespace
