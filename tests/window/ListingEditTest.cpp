// The queue listing edited in place: whatever way the listing changes, the
// view ends with the very text and lines a fresh SetText gives; a dispatch
// or an intake keeps the lines that stayed instead of laying them out anew.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QWidget>
#include <ostream>
#include <vector>

#include "ui/ListingEdit.h"
#include "ui/Memo.h"

namespace {

// Ends every URL with \r\n, the last one too, so an empty list gives an empty text and a listing
// splits into whole lines.
QString Listing(const QStringList& urls) {
    QString text;
    for (const QString& u : urls) text += u + QStringLiteral("\r\n");
    return text;
}

// The upper bound is left out: Urls(1, 4) gives 1, 2 and 3.
QStringList Urls(int from, int to) {
    QStringList urls;
    for (int i = from; i < to; ++i) urls << QStringLiteral("http://h/%1").arg(i);
    return urls;
}

struct ListingCase {
    const char* name;
    std::vector<QString> steps;  // the texts set one after another
};

void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.name;
}

class ListingSteps : public ::testing::TestWithParam<ListingCase> {};

// One memo goes through all the steps while a new one receives each text once, and the two must
// agree. The memo starts with "Memo1", which is no listing, so the first step begins from foreign
// text. ASSERT stops at the first difference, since later steps build on that state. In-place
// edits must leave nothing to undo.
TEST_P(ListingSteps, EndsAsAFreshSetTextOfEachStep) {
    QWidget parent;
    TMemo edited(&parent);
    edited.SetText(QStringLiteral("Memo1"));
    int step = 0;
    for (const QString& text : GetParam().steps) {
        edited.SetText(text);
        TMemo fresh(&parent);
        fresh.SetText(text);
        ASSERT_EQ(edited.Text(), fresh.Text()) << "after step " << step;
        ASSERT_EQ(edited.Lines(), fresh.Lines()) << "after step " << step;
        ASSERT_EQ(edited.LineCount(), fresh.LineCount()) << "after step " << step;
        EXPECT_EQ(edited.widget()->document()->availableUndoSteps(), 0) << "after step " << step;
        ++step;
    }
}

// Each of these three is one queued URL with a break inside it. QPlainTextEdit also starts a new
// block at a lone \r, a lone \n or a paragraph separator, so one entry takes two blocks and
// entries can no longer be counted as blocks.
const QString kCr = QStringLiteral("http://h/a\rb\r\n");
const QString kLf = QStringLiteral("http://h/a\nb\r\n");
const QString kPara = QStringLiteral("http://h/a") + QChar(QChar::ParagraphSeparator) + QStringLiteral("b\r\n");

// Most rows slide a window over numbered URLs: dropping from the front is a dispatch, adding at
// the end an intake. ManyDroppedAtOnce goes from 0 to 39 to 30 to 40, so thirty lines leave and
// one comes. OtherLines shares no line between steps.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListingSteps,
    ::testing::Values(
        ListingCase{"Intakes", {Listing(Urls(0, 1)), Listing(Urls(0, 2)), Listing(Urls(0, 5))}},
        ListingCase{"Dispatches", {Listing(Urls(0, 5)), Listing(Urls(1, 5)), Listing(Urls(3, 5)), Listing(Urls(4, 5))}},
        ListingCase{"DispatchAndIntakeInOnePass", {Listing(Urls(0, 3)), Listing(Urls(1, 4)), Listing(Urls(2, 6))}},
        ListingCase{"DrainedToEmptyAndFilledAgain", {Listing(Urls(0, 2)), Listing(Urls(1, 2)), QString(), Listing(Urls(5, 7))}},
        ListingCase{"ManyDroppedAtOnce", {Listing(Urls(0, 40)), Listing(Urls(30, 41))}},
        ListingCase{"OtherLines", {Listing(Urls(0, 3)), Listing(Urls(7, 9)), Listing(Urls(0, 3))}},
        ListingCase{"SameUrlQueuedTwice", {Listing({"http://h/x", "http://h/x"}), Listing({"http://h/x"}),
                                           Listing({"http://h/x", "http://h/x", "http://h/x"})}},
        ListingCase{"UrlsWithOtherLineBreaks", {Listing(Urls(0, 2)), Listing(Urls(0, 2)) + kCr,
                                                Listing(Urls(1, 2)) + kCr + kLf, kLf + kPara, kPara}},
        ListingCase{"TextWithoutALastLineEnd", {Listing(Urls(0, 2)), Listing(Urls(0, 2)) + QStringLiteral("tail"),
                                                Listing(Urls(1, 3))}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListingInPlace, ADispatchKeepsTheLinesThatStayed) {
    QWidget parent;
    TMemo memo(&parent);
    memo.SetText(Listing(Urls(0, 3)));
    QTextDocument* doc = memo.widget()->document();
    // User state belongs to the block, and a new block starts at -1. Finding 7 on the first line
    // afterwards shows that the block itself moved up and was not rebuilt with equal text.
    doc->findBlockByNumber(1).setUserState(7);  // marks the line of http://h/1
    memo.SetText(Listing(Urls(1, 4)));
    EXPECT_EQ(doc->findBlockByNumber(0).text(), QStringLiteral("http://h/1"));
    EXPECT_EQ(doc->findBlockByNumber(0).userState(), 7) << "the line was laid out anew";
}

// From 0 1 2 to 1 2 3 4, one line goes from the front and 3 and 4 come at the end. There is no
// such edit when the added URL has a lone \n inside, or when the old text is not a listing.
TEST(ListingEditBetween, SaysWhatWentAndWhatCame) {
    const auto edit = ListingEditBetween(Listing(Urls(0, 3)), Listing(Urls(1, 5)));
    ASSERT_TRUE(edit.has_value());
    EXPECT_EQ(edit->dropped, 1);
    EXPECT_EQ(edit->added, Urls(3, 5));
    EXPECT_FALSE(ListingEditBetween(Listing(Urls(0, 3)), Listing(Urls(0, 2)) + kLf).has_value());
    EXPECT_FALSE(ListingEditBetween(QStringLiteral("Memo1"), Listing(Urls(0, 1))).has_value());
}

}  // namespace
