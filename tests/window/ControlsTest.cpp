// The control stand-ins as the logic uses them, on real Qt widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "support/ProcessRunner.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/ComboBox.h"
#include "ui/Edit.h"
#include "ui/FileOpenDialog.h"
#include "ui/Memo.h"
#include "ui/TextCodec.h"
#include "ui/Timer.h"
#include "window/UMain.h"

// A plain QAbstractButton::click() does nothing on a disabled button, so Click has to reach
// OnClick although the widget would refuse. No event loop runs between the call and the check, so
// a queued call would leave the count at 0.
TEST(Controls, ButtonClickFromCodeRunsHandlerAtOnceEvenWhenDisabled) {
    QWidget parent;
    TButton button(&parent, QStringLiteral("Download"));
    int clicks = 0;
    button.OnClick = [&] { ++clicks; };
    button.SetEnabled(false);
    EXPECT_FALSE(button.Enabled());
    button.Click();
    EXPECT_EQ(clicks, 1);
    button.SetEnabled(true);
    button.widget()->click();  // as the user would
    EXPECT_EQ(clicks, 2);
}

// The handler reads Checked() while it runs, so the state must have changed before OnClick is
// called. Called too early, it would record {false, true} instead of {true, false}.
TEST(Controls, CheckBoxHandlerSeesTheNewState) {
    QWidget parent;
    TCheckBox box(&parent, QStringLiteral("Use this"));
    std::vector<bool> seen;
    box.OnClick = [&] { seen.push_back(box.Checked()); };
    box.widget()->click();
    box.widget()->click();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    // Qt emits toggled for a change from code but clicked only for a click, so a handler tied to
    // toggled would add a third entry here.
    box.SetChecked(true);  // from code: no click
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(box.Checked());
}

TEST(Controls, ComboBoxTextAndListAreSeparate) {
    QWidget parent;
    TComboBox combo(&parent);
    combo.SetItems({QStringLiteral("u1"), QStringLiteral("u2")});
    combo.SetText(QStringLiteral("typed"));
    // QComboBox copies a changed text of its current item into the edit part. Replacing entry 0
    // must not let "new0" overwrite "typed".
    combo.PutItem(0, QStringLiteral("new0"));
    EXPECT_EQ(combo.Text(), QStringLiteral("typed"));
    combo.SetItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    EXPECT_EQ(combo.Text(), QStringLiteral("typed"));
    EXPECT_EQ(combo.ItemCount(), 3);
    EXPECT_EQ(combo.Item(2), QStringLiteral("c"));
    combo.SetText(QStringLiteral("b"));
    EXPECT_EQ(combo.Items(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // Enter in the edit part adds nothing to the list.
    combo.widget()->lineEdit()->setText(QStringLiteral("http://x/"));
    // Emitting the signal stands in for the Enter key and needs no shown window or focus. An
    // editable QComboBox by default appends the entered text as a new item, which would make the
    // count 4.
    emit combo.widget()->lineEdit()->returnPressed();
    EXPECT_EQ(combo.ItemCount(), 3);
}

// The list holds "a.bin" and the text is "A.bin", alike but for case. QComboBox's default
// completer ignores case, and on editingFinished the box would switch to the matching entry and
// rewrite the text as "a.bin". That would change the URL, since paths are case-sensitive.
TEST(Controls, ComboBoxEnterRunsItsHandlerAndLeavingKeepsTheTypedCase) {
    QWidget parent;
    TComboBox combo(&parent);
    int enters = 0;
    combo.OnEnter = [&] { ++enters; };
    combo.SetItems({QStringLiteral("http://x/a.bin"), QStringLiteral("2")});
    combo.SetText(QStringLiteral("http://x/A.bin"));
    QLineEdit* edit = combo.widget()->lineEdit();
    emit edit->returnPressed();
    // Enter makes a line edit emit both signals, so OnEnter must answer only the first; the count
    // stays 1.
    emit edit->editingFinished();  // what Enter and a focus change end with
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(combo.Text(), QStringLiteral("http://x/A.bin"));
    EXPECT_EQ(combo.Items(), (QStringList{QStringLiteral("http://x/a.bin"), QStringLiteral("2")}));
}

// Positions matter as well as values: the second empty entry and the second "x" must stay where
// they were given, neither merged nor skipped.
TEST(Controls, ComboBoxKeepsEmptyAndDuplicateEntries) {
    QWidget parent;
    TComboBox combo(&parent);
    const QStringList items{QString(), QStringLiteral("x"), QString(), QStringLiteral("x")};
    combo.SetItems(items);
    EXPECT_EQ(combo.Items(), items);
}

// Replacing the list, whatever the change (the history's updates edit the
// list in place, others rebuild it): the items read back as given and the
// edit part keeps its text, even one that names a moved or dropped entry.
struct ItemsChange {
    const char* name;
    // The list is filled with `before`, then replaced by `after` while the text is in place.
    QStringList before, after;
    // Set between the two lists; it may name an entry of either, of both or of none.
    QString text;
};
void PrintTo(const ItemsChange& c, std::ostream* os) { *os << c.name; }

class ComboBoxItems : public ::testing::TestWithParam<ItemsChange> {};

// The text goes in after the first list, so the second SetItems is the call that has to preserve
// it. In NewAtTopLastDropped the text "c" stays although {n, a, b} no longer has such an entry.
TEST_P(ComboBoxItems, ReadBackAsGivenAndLeaveTheTextAlone) {
    const ItemsChange& c = GetParam();
    QWidget parent;
    TComboBox combo(&parent);
    combo.SetItems(c.before);
    combo.SetText(c.text);
    combo.SetItems(c.after);
    EXPECT_EQ(combo.Items(), c.after);
    EXPECT_EQ(combo.Text(), c.text);
    // And once more the same: nothing moves.
    combo.SetItems(c.after);
    EXPECT_EQ(combo.Items(), c.after);
    EXPECT_EQ(combo.Text(), c.text);
}

// Duplicates make the kind of change ambiguous: {x, x, y} to {x, x, x} is both a new "x" on top
// with the last entry dropped and a replacement of the last entry. Either reading must end in the
// same list.
INSTANTIATE_TEST_SUITE_P(
    Controls, ComboBoxItems,
    ::testing::Values(
        ItemsChange{"Same", {"a", "b", "c"}, {"a", "b", "c"}, "b"},
        ItemsChange{"NewAtTopLastDropped", {"a", "b", "c"}, {"n", "a", "b"}, "c"},
        ItemsChange{"NewAtTopTextIsIt", {"a", "b", "c"}, {"n", "a", "b"}, "n"},
        ItemsChange{"TwoSwapped", {"a", "b", "c"}, {"c", "b", "a"}, "a"},
        ItemsChange{"OneEntryReplaced", {"a"}, {"z"}, "a"},
        ItemsChange{"ShiftOfDuplicates", {"x", "x", "y"}, {"x", "x", "x"}, ""},
        ItemsChange{"Longer", {"a"}, {"b", "a"}, "typed"},
        ItemsChange{"Shorter", {"a", "b"}, {"b"}, "a"},
        ItemsChange{"FromEmpty", {}, {"a", "b"}, "t"},
        ItemsChange{"ToEmpty", {"a", "b"}, {}, "a"}),
    [](const ::testing::TestParamInfo<ItemsChange>& info) { return std::string(info.param.name); });

// The first appended line starts below the existing "Memo1" instead of joining it, and an empty
// string still makes a line of its own, so four lines come back.
TEST(Controls, MemoAppendsLinesAndReplacesText) {
    QWidget parent;
    TMemo memo(&parent);
    memo.SetText(QStringLiteral("Memo1"));
    memo.AppendLine(QStringLiteral("SHM status: 0"));
    memo.AppendLine(QString());
    memo.AppendLine(QStringLiteral("shm flag: 2"));
    EXPECT_EQ(memo.Lines(), (QStringList{QStringLiteral("Memo1"), QStringLiteral("SHM status: 0"), QString(),
                                         QStringLiteral("shm flag: 2")}));
    // Replaces all four lines, and the line feed inside the text splits it into two.
    memo.SetText(QStringLiteral("a\nb"));
    EXPECT_EQ(memo.Lines(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(Controls, EditKeepsTextExactly) {
    QWidget parent;
    TEdit edit(&parent);
    // Outer spaces, a trailing backslash, characters beyond Latin-1 including a surrogate pair,
    // and quotes with separators: trimming, escaping or a narrow conversion would alter at least
    // one of them.
    for (const QString& text : {QStringLiteral("  lead and trail  "), QStringLiteral("C:\\dl\\"),
                                QStringLiteral("Grüße 日本 😀"), QStringLiteral("\"q\";#=")}) {
        edit.SetText(text);
        EXPECT_EQ(edit.Text(), text);
    }
}

// Only the on and off state is checked; no event loop runs, so the 500 ms never lead to a tick.
TEST(Controls, TimerIsDisabledAtCreationAndSwitches) {
    QObject parent;
    TTimer timer(&parent, 500);
    EXPECT_FALSE(timer.Enabled());
    timer.SetEnabled(true);
    EXPECT_TRUE(timer.Enabled());
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.Enabled());
}

TEST(Controls, FormHasItsControlsWithTheirTextsAtCreation) {
    TForm1 form;
    EXPECT_EQ(form.ComboBox1.Text(), QStringLiteral("ComboBox1"));
    ASSERT_EQ(form.ComboBox1.ItemCount(), 10);
    EXPECT_TRUE(form.ComboBox1.Item(0).startsWith(QStringLiteral("http")));
    EXPECT_TRUE(form.ComboBox1.Item(0).contains(QLatin1Char('?')));
    // Entry i holds the number i + 1, so entries 1 to 9 read "2" to "10"; entry 0 is the URL
    // checked above.
    for (int i = 1; i < 10; ++i) EXPECT_EQ(form.ComboBox1.Item(i), QString::number(i + 1));
    EXPECT_EQ(form.edReferer.Text(), QStringLiteral("edReferer"));
    EXPECT_TRUE(form.edOutfile.Text().isEmpty());
    EXPECT_TRUE(form.edOutFolder.Text().isEmpty());
    EXPECT_EQ(form.Memo1.Lines().value(0), QStringLiteral("Memo1"));
    EXPECT_EQ(form.Memo2.Text(), QStringLiteral("Memo1"));
    EXPECT_EQ(form.Label1.Caption(), QStringLiteral("Label1"));
    EXPECT_EQ(form.Label6.Caption(), QStringLiteral("Label6"));
    EXPECT_EQ(form.btDownload.widget()->text(), QStringLiteral("Download"));
    EXPECT_EQ(form.CheckBox1.widget()->text(), QStringLiteral("Use this"));
    EXPECT_EQ(form.cbPause.widget()->toolTip(), QStringLiteral("Pause after current download"));
    EXPECT_FALSE(form.Timer1.Enabled());
}

namespace {
// Runs `act` on the folder picker once it is up; whatever is still open
// after a few seconds is rejected, so the test cannot hang.
void WhenPickerOpens(std::function<void(QFileDialog*)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // Stopped before `act` runs, so a later tick cannot act on the same dialog twice.
            // Deletion is deferred because this lambda, with its copy of `act`, belongs to a
            // connection of the timer that is still emitting.
            poll->stop();
            poll->deleteLater();
            act(dialog);
        }
    });
    poll->start(20);
    QTimer::singleShot(5000, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
}
}  // namespace

TEST(Controls, FolderPickerGivesTheConfirmedFolderAndNothingOnCancel) {
    const std::string dir = MakeTempDir("hopvane-picker");
    QWidget parent;
    TFileOpenDialog picker;
    WhenPickerOpens([](QFileDialog* dialog) {
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        dialog->reject();
    });
    EXPECT_FALSE(picker.Execute(&parent));

    WhenPickerOpens([&dir](QFileDialog* dialog) {
        dialog->setDirectory(From8Bit(dir));      // the folder shown is the one picked
        // accept is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so QFileDialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the selection
    });
    ASSERT_TRUE(picker.Execute(&parent));
    // Compared as bytes after the round trip through QString, so the path must come back without a
    // trailing slash or other change.
    EXPECT_EQ(To8Bit(picker.FileName()), dir);
    RemoveTree(dir);
}
