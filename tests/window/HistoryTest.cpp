// The URL history: the exchange-or-shift update as a table, the file form,
// and the save and reload through the window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QWidget>
#include <filesystem>
#include <fstream>

#include "FormFixture.h"
#include "support/ProcessRunner.h"
#include "ui/ComboBox.h"
#include "ui/ListFileFormat.h"
#include "ui/TextCodec.h"
#include "window/HistoryUpdate.h"

namespace {
// Entry i ends in its own index, so a wrong position in a failed comparison shows where the entry
// came from.
QStringList Numbered(int count) {
    QStringList list;
    for (int i = 0; i < count; ++i) list << QStringLiteral("http://h/%1").arg(i);
    return list;
}

// One row of the update table: the list before, the text in the field, and the list expected
// afterwards. The name becomes part of the test's name, so it must be unique and made of letters
// and digits.
struct HistoryCase {
    std::string name;
    QStringList before;
    QString current;
    QStringList after;
};
void PrintTo(const HistoryCase& c, std::ostream* os) {
    *os << c.name;
}

QStringList Shifted120() {
    QStringList list = Numbered(120);
    QStringList after = list;
    for (int j = 99; j >= 1; --j) after[j] = list[j - 1];
    after[0] = list[110];
    return after;
}

// Index 99 is the last one searched, so its entry changes places with entry 0, while entry 100
// stays where it is.
QStringList Swapped101() {
    QStringList after = Numbered(101);
    after.swapItemsAt(0, 99);
    return after;
}

QStringList ShiftedFirst100Of101() {
    QStringList list = Numbered(101);
    QStringList after = list;
    for (int j = 99; j >= 1; --j) after[j] = list[j - 1];
    after[0] = list[100];
    return after;
}
}  // namespace

class UpdateHistoryTable : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(UpdateHistoryTable, ExchangesOrShifts) {
    QStringList list = GetParam().before;
    UpdateHistory(list, GetParam().current);
    EXPECT_EQ(list, GetParam().after);
}

// A text found among the first 100 entries changes places with entry 0, and the entries between
// stay put: U4 in U1 U2 U3 U4 gives U4 U2 U3 U1, not U4 U1 U2 U3. A text not found goes in front
// and pushes out the last entry of that range, so the length stays the same, except that an empty
// list grows to one. Case matters in the comparison, and an empty text follows the same rules.
INSTANTIATE_TEST_SUITE_P(
    SaveSettings, UpdateHistoryTable,
    ::testing::Values(
        HistoryCase{
            "FoundInTheMiddleChangesPlacesWithTheFirst", {"U1", "U2", "U3"}, "U2", {"U2", "U1", "U3"}},
        HistoryCase{
            "FoundLastIsAnExchangeNotAMove", {"U1", "U2", "U3", "U4"}, "U4", {"U4", "U2", "U3", "U1"}},
        HistoryCase{"NewTextPushesTheLastOut", {"U1", "U2", "U3"}, "X", {"X", "U1", "U2"}},
        HistoryCase{"FoundFirstKeepsTheList", {"U1", "U2", "U3"}, "U1", {"U1", "U2", "U3"}},
        HistoryCase{
            "CaseCounts", {"http://h/A", "U2", "U3"}, "http://h/a", {"http://h/a", "http://h/A", "U2"}},
        HistoryCase{"OneEntryIsReplaced", {"U1"}, "X", {"X"}},
        HistoryCase{"EmptyTextIsAnEntryLikeAnyOther", {"U1", "U2"}, "", {"", "U1"}},
        HistoryCase{"EmptyTextFoundIsExchanged", {"U1", ""}, "", {"", "U1"}},
        HistoryCase{"EmptyListTakesTheText", {}, "X", {"X"}},
        HistoryCase{"EmptyListTakesAnEmptyText", {}, "", {""}},
        HistoryCase{"FirstOfTwoEqualEntriesIsTheOneFound", {"B", "A", "A"}, "A", {"A", "B", "A"}},
        HistoryCase{"NonAsciiTextsCompareExactly", {"http://h/é", "U2"}, "http://h/é", {"http://h/é", "U2"}},
        HistoryCase{"EntryBeyondTheFirst100IsNotFound", Numbered(120), "http://h/110", Shifted120()},
        HistoryCase{"Entry99IsStillSearched", Numbered(101), "http://h/99", Swapped101()},
        HistoryCase{"Entry100IsNotSearched", Numbered(101), "http://h/100", ShiftedFirst100Of101()}),
    [](const ::testing::TestParamInfo<HistoryCase>& info) { return info.param.name; });

// An entry may hold line breaks, yet the encoded data must have one \n per entry, so breaks inside
// entries need another form. This also separates an empty list, with no line, from a list of one
// empty entry, with one. The "cr\r" entry matters because the reader drops a \r that stands before
// \n in a hand-written file.
TEST(ListFileFormat, ReadsBackExactlyWithOneLinePerEntry) {
    const std::vector<QStringList> lists = {
        {},
        {QString()},
        {QString(), QString()},
        {"a", "", "b", ""},
        {"line\nbreak", "x"},
        {"\r\n", "cr\r", "\rlead"},
        {"\"quoted\"", "\"", "\"\"", "a\"b"},
        {"back\\slash", "\"back\\slash\nx\"", "\\n"},
        {" lead", "trail ", "\t"},
        {"Grüße 日本 😀", "http://h/?a=1;b=2#c"},
    };
    for (const QStringList& list : lists) {
        const QByteArray data = EncodeListFile(list);
        EXPECT_EQ(data.count('\n'), list.size()) << data.toStdString();
        EXPECT_EQ(DecodeListFile(data), list) << data.toStdString();
    }
}

// Blanks, empty entries and non-ASCII text need no quoting; the bytes are UTF-8 and the last entry
// also ends in \n.
TEST(ListFileFormat, PlainEntriesArePlainLines) {
    EXPECT_EQ(EncodeListFile({"http://h/a b", "", "日本"}), QByteArray("http://h/a b\n\n日本\n"));
}

// Lines may end in \r\n, and the last one needs no line end. A line that starts with a quote but
// is not a well-formed quoted entry is taken literally, quotes included. No bytes mean no entries,
// while a lone \n is one empty entry.
TEST(ListFileFormat, ReadsHandWrittenFiles) {
    EXPECT_EQ(DecodeListFile("a\r\nb\r\n"), (QStringList{"a", "b"}));
    EXPECT_EQ(DecodeListFile("a\nb"), (QStringList{"a", "b"}));
    EXPECT_EQ(DecodeListFile("\"open\n\"bad\\x\"\n\"\n"), (QStringList{"\"open", "\"bad\\x\"", "\""}));
    EXPECT_EQ(DecodeListFile(""), QStringList{});
    EXPECT_EQ(DecodeListFile("\n"), QStringList{QString()});
}

TEST(ComboBoxFile, SavesAndLoadsTheListExactly) {
    const std::string dir = MakeTempDir("hopvane-combo");
    const QString path = From8Bit(dir + "/list.mru");
    QWidget parent;
    TComboBox out(&parent), in(&parent);
    const QStringList items{"http://h/1", "", "two\nlines", "\"q\"", "é"};
    out.SetItems(items);
    ASSERT_TRUE(out.SaveItemsToFile(path));
    in.SetItems({"old"});
    in.SetText(QStringLiteral("kept"));
    ASSERT_TRUE(in.LoadItemsFromFile(path));
    EXPECT_EQ(in.Items(), items);
    // Loading replaces the items but must not touch the text in the field.
    EXPECT_EQ(in.Text(), QStringLiteral("kept"));
    RemoveTree(dir);
}

TEST(ComboBoxFile, FailuresLeaveTheListAndReportFalse) {
    const std::string dir = MakeTempDir("hopvane-combo");
    QWidget parent;
    TComboBox combo(&parent);
    combo.SetItems({"a", "b"});
    // A missing file and a folder both fail to load, and neither may clear the list already held.
    EXPECT_FALSE(combo.LoadItemsFromFile(From8Bit(dir + "/missing.mru")));
    EXPECT_FALSE(combo.LoadItemsFromFile(From8Bit(dir)));
    EXPECT_EQ(combo.Items(), (QStringList{"a", "b"}));
    EXPECT_FALSE(combo.SaveItemsToFile(From8Bit(dir + "/no/such/folder.mru")));
    EXPECT_FALSE(combo.SaveItemsToFile(From8Bit(dir)));
    // Saving to a path that names a folder must fail without replacing that folder.
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    RemoveTree(dir);
}

class HistorySave : public FormTest {
protected:
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so the text is on disk before the form loads it.
    void WriteHistory(const std::string& text) { std::ofstream(mruPath, std::ios::binary) << text; }
};

TEST_F(HistorySave, FileHoldsTheUpdatedListAndTheFieldShowsEntry0) {
    WriteHistory("U1\nU2\nU3\n");
    form->LoadHistory();
    EXPECT_EQ(form->ComboBox1.Text(), QStringLiteral("U1"));
    form->ComboBox1.SetText(QStringLiteral("U2"));
    form->SaveSettings();
    EXPECT_EQ(ReadFile(mruPath), "U2\nU1\nU3\n");
    EXPECT_EQ(form->ComboBox1.Items(), (QStringList{"U2", "U1", "U3"}));
    EXPECT_EQ(form->ComboBox1.Text(), QStringLiteral("U2"));
}

// The search limit holds through the window as well: entry 110 is not found, so its text is
// shifted in at the front, and the saved file still has 120 lines with the old copy at index 110.
TEST_F(HistorySave, File120LinesLongKeepsItsTail) {
    std::string text;
    for (int i = 0; i < 120; ++i) text += "http://h/" + std::to_string(i) + "\n";
    WriteHistory(text);
    form->LoadHistory();
    form->ComboBox1.SetText(QStringLiteral("http://h/110"));
    form->SaveSettings();
    const QStringList after = form->ComboBox1.Items();
    EXPECT_EQ(after, Shifted120());
    EXPECT_EQ(DecodeListFile(QByteArray::fromStdString(ReadFile(mruPath))), Shifted120());
    EXPECT_EQ(after.size(), 120);
    EXPECT_EQ(after[110], QStringLiteral("http://h/110"));
}

// The empty text is not found in U1 U2, so it is shifted in and U2 drops out. The file then starts
// with a bare line end.
TEST_F(HistorySave, EmptyTextBecomesAnEmptyLineThatTheReloadKeeps) {
    WriteHistory("U1\nU2\n");
    form->LoadHistory();
    form->ComboBox1.SetText(QString());
    form->SaveSettings();
    EXPECT_EQ(ReadFile(mruPath), "\nU1\n");
    EXPECT_EQ(form->ComboBox1.Items(), (QStringList{"", "U1"}));
    EXPECT_EQ(form->ComboBox1.Text(), QString());
}

// An empty file is a valid list of no entries and replaces the initial ten, unlike a missing file,
// which leaves them.
TEST_F(HistorySave, EmptyFileGivesAnEmptyListThenTheCurrentTextAlone) {
    WriteHistory("");
    form->LoadHistory();
    EXPECT_EQ(form->ComboBox1.ItemCount(), 0);
    EXPECT_EQ(form->ComboBox1.Text(), QString());
    form->ComboBox1.SetText(QStringLiteral("http://h/x"));
    form->SaveSettings();
    EXPECT_EQ(ReadFile(mruPath), "http://h/x\n");
    EXPECT_EQ(form->ComboBox1.Items(), QStringList{"http://h/x"});
}

TEST_F(HistorySave, MissingFileKeepsTheInitialListOfTen) {
    const QStringList initial = form->ComboBox1.Items();
    form->LoadHistory();
    EXPECT_EQ(form->ComboBox1.Items(), initial);
    EXPECT_EQ(initial.size(), 10);
    EXPECT_EQ(form->ComboBox1.Text(), initial[0]);
    form->ComboBox1.SetText(QStringLiteral("http://h/new"));
    form->SaveSettings();
    QStringList expected = initial;
    // The new text is not among the ten, so a shift is expected: the last entry goes and the
    // others move down by one.
    expected.removeLast();
    expected.prepend(QStringLiteral("http://h/new"));
    EXPECT_EQ(form->ComboBox1.Items(), expected);
}
