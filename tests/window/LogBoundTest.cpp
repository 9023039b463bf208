// The log view's bound on real Qt widgets: however the lines come (one at
// a time, in one update, in many small ones, read in the middle of one),
// the first line stays first and only the newest lines stay after it, in
// the order they came.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>
#include <functional>
#include <ostream>

#include "ui/Memo.h"

namespace {

constexpr int kBound = 10000;
constexpr int kAppended = 10050;

QString Line(int i) {
    return QStringLiteral("line %1").arg(i);
}

struct AppendCase {
    const char* name;
    std::function<void(TMemo&)> append;  // appends Line(0) to Line(kAppended - 1)
};

void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << c.name;
}

class LogBound : public ::testing::TestWithParam<AppendCase> {};

TEST_P(LogBound, KeepsTheFirstLineAndTheNewestInOrder) {
    QWidget parent;
    TMemo memo(&parent);
    memo.SetText(QStringLiteral("Memo1"));
    memo.SetMaxLines(kBound);
    GetParam().append(memo);

    const QStringList lines = memo.Lines();
    ASSERT_EQ(lines.size(), kBound);
    EXPECT_EQ(memo.LineCount(), kBound);
    EXPECT_EQ(lines.first(), QStringLiteral("Memo1"));
    // The newest kBound - 1 lines, each in its place.
    const int firstKept = kAppended - (kBound - 1);
    for (int k = 1; k < kBound; ++k) {
        ASSERT_EQ(lines[k], Line(firstKept + k - 1)) << "at line " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogBound,
    ::testing::Values(
        AppendCase{"OneAtATime",
                   [](TMemo& m) {
                       for (int i = 0; i < kAppended; ++i) m.AppendLine(Line(i));
                   }},
        AppendCase{"InOneUpdate",
                   [](TMemo& m) {
                       m.BeginUpdate();
                       for (int i = 0; i < kAppended; ++i) m.AppendLine(Line(i));
                       m.EndUpdate();
                   }},
        AppendCase{"InUpdatesOfSeven",
                   [](TMemo& m) {
                       for (int i = 0; i < kAppended; ++i) {
                           if (i % 7 == 0) m.BeginUpdate();
                           m.AppendLine(Line(i));
                           if (i % 7 == 6 || i == kAppended - 1) m.EndUpdate();
                       }
                   }},
        AppendCase{"InDeferredUpdatesOfSevenFlushedNowAndThen",
                   [](TMemo& m) {
                       m.SetDeferWhile([] { return true; });
                       for (int i = 0; i < kAppended; ++i) {
                           if (i % 7 == 0) m.BeginUpdate();
                           m.AppendLine(Line(i));
                           if (i % 7 == 6 || i == kAppended - 1) m.EndUpdate();
                           if (i % 1000 == 999) m.Flush();
                       }
                   }},
        AppendCase{"ReadInTheMiddleOfAnUpdate",
                   [](TMemo& m) {
                       m.BeginUpdate();
                       for (int i = 0; i < kAppended; ++i) {
                           m.AppendLine(Line(i));
                           // A read sees every line so far, the held ones too.
                           if (i == 5000) {
                               ASSERT_EQ(m.Lines().last(), Line(5000));
                           }
                       }
                       m.EndUpdate();
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogBoundUnset, KeepsEveryLine) {
    QWidget parent;
    TMemo memo(&parent);
    memo.SetText(QStringLiteral("Memo1"));
    for (int i = 0; i < kAppended; ++i) memo.AppendLine(Line(i));
    EXPECT_EQ(memo.LineCount(), kAppended + 1);
    EXPECT_EQ(memo.Lines()[1], Line(0));
}

TEST(LogBoundUpdate, HeldLinesKeepTheirOrderAmongDirectOnesAndAnEmptyUpdateAddsNothing) {
    QWidget parent;
    TMemo memo(&parent);
    memo.SetText(QStringLiteral("Memo1"));
    memo.BeginUpdate();
    memo.EndUpdate();
    EXPECT_EQ(memo.Lines(), QStringList{QStringLiteral("Memo1")});
    memo.AppendLine(QStringLiteral("a"));
    memo.BeginUpdate();
    memo.AppendLine(QStringLiteral("b"));
    memo.BeginUpdate();  // nested: the outer EndUpdate adds the batch
    memo.AppendLine(QString());
    memo.EndUpdate();
    memo.AppendLine(QStringLiteral("c"));
    memo.EndUpdate();
    memo.AppendLine(QStringLiteral("d"));
    EXPECT_EQ(memo.Lines(), (QStringList{QStringLiteral("Memo1"), QStringLiteral("a"), QStringLiteral("b"), QString(),
                                         QStringLiteral("c"), QStringLiteral("d")}));
}

// While the window's painting is held, an update's lines wait outside the
// document; whatever comes next (a read, a line outside an update, the
// flush before the paint) puts them in first, in order.
TEST(LogBoundUpdate, DeferredLinesStayOutOfTheDocumentUntilSomethingNeedsThem) {
    QWidget parent;
    TMemo memo(&parent);
    memo.SetText(QStringLiteral("Memo1"));
    bool deferring = true;
    memo.SetDeferWhile([&] { return deferring; });
    QTextDocument* doc = memo.widget()->document();
    memo.BeginUpdate();
    memo.AppendLine(QStringLiteral("a"));
    memo.EndUpdate();
    memo.BeginUpdate();
    memo.AppendLine(QStringLiteral("b"));
    memo.EndUpdate();
    EXPECT_EQ(doc->blockCount(), 1);
    memo.Flush();
    EXPECT_EQ(doc->blockCount(), 3);
    memo.BeginUpdate();
    memo.AppendLine(QStringLiteral("c"));
    memo.EndUpdate();
    memo.AppendLine(QStringLiteral("d"));  // outside an update: after the held one
    EXPECT_EQ(doc->toPlainText(), QStringLiteral("Memo1\na\nb\nc\nd"));
    deferring = false;
    memo.BeginUpdate();
    memo.AppendLine(QStringLiteral("e"));
    memo.EndUpdate();  // nothing defers now: in at once
    EXPECT_EQ(doc->blockCount(), 6);
}

}  // namespace

namespace {

TEST(LogBoundMemory, ABoundedLogKeepsNoUndoHistoryOfItsLines) {
    QWidget parent;
    TMemo memo(&parent);
    memo.SetText(QStringLiteral("Memo1"));
    memo.SetMaxLines(100);
    for (int i = 0; i < 300; ++i) memo.AppendLine(Line(i));
    memo.BeginUpdate();
    for (int i = 300; i < 600; ++i) memo.AppendLine(Line(i));
    memo.EndUpdate();
    // The dropped lines would otherwise live on in the undo steps.
    EXPECT_EQ(memo.widget()->document()->availableUndoSteps(), 0);
    EXPECT_EQ(memo.LineCount(), 100);
}

}  // namespace

namespace {

TEST(MemoSetText, TheSameTextAgainAfterAnyEditStillReplacesIt) {
    QWidget parent;
    TMemo memo(&parent);
    const QString listing = QStringLiteral("http://a/\r\nhttp://b/\r\n");
    memo.SetText(listing);
    const QStringList shown = memo.Lines();
    memo.SetText(listing);
    EXPECT_EQ(memo.Lines(), shown);
    memo.AppendLine(QStringLiteral("appended"));
    memo.SetText(listing);
    EXPECT_EQ(memo.Lines(), shown);
    memo.widget()->insertPlainText(QStringLiteral("typed"));  // the user's edit
    memo.SetText(listing);
    EXPECT_EQ(memo.Lines(), shown);
}

}  // namespace
