// The log view on the offscreen platform: one repaint per drain, and the
// view following the newest line unless the user scrolled away.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <functional>
#include <ostream>

#include "ServerForm.h"
#include "worker/LogQueue.h"

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    // The filter sees the widget's events before the widget does. Qt drops a filter when its
    // object is destroyed, so a counter on the stack may go before the widget it watches.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // False passes the event on, so the widget still paints while it is being counted.
        return false;
    }
};

// Handling one event can post others, such as a layout change that asks for a paint, so a single
// round may not be enough. The fixed number of rounds keeps a widget that goes on posting from
// hanging the test.
void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class LogView : public ServerForm {
protected:
    // A hidden widget gets no paint events, so the form is shown, and its first paints are let
    // through before a test starts counting.
    void SetUp() override {
        ServerForm::SetUp();
        form->show();
        Settle();
    }
    void QueueLines(int n, const char* prefix) {
        for (int i = 0; i < n; ++i) logQueue->Append(prefix + std::to_string(i));
    }
    QScrollBar* Bar() const { return form->Memo1.widget()->verticalScrollBar(); }
    // This is also true when the whole text fits and both values are 0, so a test about scrolling
    // must first make sure that the maximum is above 0.
    bool ShowsNewest() const { return Bar()->value() == Bar()->maximum(); }
};

TEST_F(LogView, DrainRepaintsOnceWhateverEventsRunBetweenItsLines) {
    // A QPlainTextEdit draws its text on its viewport, so the paint events to count arrive there
    // and not at the edit itself.
    PaintCounter counter(form->Memo1.widget()->viewport());
    QueueLines(100, "line ");
    Tick();
    Settle();
    EXPECT_EQ(form->Memo1.Lines().last(), "line 99");
    EXPECT_GE(counter.paints, 1);  // the drain's lines are shown...
    EXPECT_LE(counter.paints, 2);  // ...by one repaint, not one per line
}

TEST_F(LogView, DrainWithoutLinesDoesNotRepaint) {
    Tick();  // the first status line
    Settle();
    // The counter is made after the first status line has been painted, so that what it counts can
    // come just from the idle ticks.
    PaintCounter counter(form->Memo1.widget()->viewport());
    for (int i = 0; i < 3; ++i) Tick();  // idle ticks
    Settle();
    EXPECT_EQ(counter.paints, 0);
}

struct FollowCase {
    const char* name;
    std::function<void(TForm1&, QScrollBar&)> meanwhile;  // between two drains
    bool follows;                                         // the newest line shown after the second
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// failures. Without it the struct would be dumped as raw bytes.
void PrintTo(const FollowCase& c, std::ostream* os) {
    *os << c.name;
}

class LogViewFollow : public LogView, public ::testing::WithParamInterface<FollowCase> {};

// Two drains with the case's action between them. The first fills the log past the view's height
// and must end at the newest line; the second shows whether the view followed or stayed where the
// user had put it.
TEST_P(LogViewFollow, NewestLineShownUnlessTheUserScrolledAway) {
    QueueLines(300, "first ");
    Tick();
    Settle();
    ASSERT_GT(Bar()->maximum(), 0) << "the log must be taller than its view";
    ASSERT_TRUE(ShowsNewest());

    GetParam().meanwhile(*form, *Bar());
    Settle();
    // Taken after the action has settled. The 50 new lines raise the bar's maximum, so a view that
    // must not follow is recognised by its unchanged value.
    const int before = Bar()->value();
    QueueLines(50, "second ");
    Tick();
    Settle();
    if (GetParam().follows) {
        EXPECT_TRUE(ShowsNewest()) << "at " << Bar()->value() << " of " << Bar()->maximum();
    } else {
        EXPECT_EQ(Bar()->value(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogViewFollow,
    ::testing::Values(FollowCase{"NothingHappened", [](TForm1&, QScrollBar&) {}, true},
                      FollowCase{"WindowMaximisedAndRestored",
                                 [](TForm1& f, QScrollBar&) {
                                     // A taller view lowers the bar's maximum and with it the
                                     // value; shrinking back raises the maximum again, which can
                                     // leave the value short of the end. The user scrolled
                                     // nowhere, so the view must still count as following.
                                     const QSize normal = f.size();
                                     f.resize(normal.width() + 600, normal.height() + 500);
                                     Settle();
                                     f.resize(normal);
                                 },
                                 true},
                      FollowCase{"UserScrolledUp",
                                 [](TForm1&, QScrollBar& bar) { bar.setValue(bar.maximum() / 2); }, false},
                      FollowCase{"UserScrolledUpAndBackToTheEnd",
                                 [](TForm1&, QScrollBar& bar) {
                                     // Really leaves the end first, with the events handled in
                                     // between, so that the return to the maximum has to switch
                                     // following on again.
                                     bar.setValue(0);
                                     Settle();
                                     bar.setValue(bar.maximum());
                                 },
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_F(LogView, KeepsItsFirstLineAndTheNewestLinesWhenTheLogOutgrowsItsBound) {
    // 50 more than the 10000 lines checked below, so some of the queued lines have to be dropped.
    constexpr int kQueued = 10050;
    QueueLines(kQueued, "line ");
    Tick();
    Settle();
    const QStringList lines = form->Memo1.Lines();
    // This line was in the view before the queued ones. Trimming must therefore take lines from
    // behind it and not simply from the top.
    EXPECT_EQ(lines.first(), QStringLiteral("Memo1"));
    EXPECT_LE(lines.size(), 10000);
    ASSERT_GT(lines.size(), 9000) << "the bound keeps far more than a few lines";
    // The tail is the newest lines, in the order they came.
    const qsizetype tail = lines.size() - 1;
    for (qsizetype k = 0; k < tail; ++k) {
        // An ASSERT stops at the first mismatch, where an EXPECT could report thousands of shifted
        // lines.
        ASSERT_EQ(lines[lines.size() - 1 - k], QStringLiteral("line %1").arg(kQueued - 1 - k)) << "k " << k;
    }
}

}  // namespace
