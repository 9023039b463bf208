// The log view's scroll bars on the offscreen platform: a batch of lines
// that leaves a bar looking as it did paints nothing, while a batch that
// moves or shrinks its slider, or a scroll, paints it as before; what the
// bar shows always equals a fresh rendering of it. The lines of a batch
// are painted at its end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWidget>

#include "ui/Memo.h"

namespace {

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

void AddBatch(TMemo& memo, int lines) {
    memo.BeginUpdate();
    for (int i = 0; i < lines; ++i) memo.AppendLine(QStringLiteral("line %1").arg(i));
    memo.EndUpdate();
    Settle();
}

class SteadyScrollBar : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 300);
        memo.widget()->setGeometry(0, 0, 400, 300);
        window.show();
        Settle();
    }
    QScrollBar* Bar() { return memo.widget()->verticalScrollBar(); }
    QImage Look() { return Bar()->grab().toImage(); }
    QWidget window;
    TMemo memo{&window};
};

TEST_F(SteadyScrollBar, ABatchThatLeavesTheBarAsItLookedPaintsNothing) {
    AddBatch(memo, 2000);  // the slider at its least length, at the end
    const QImage before = Look();
    PaintCounter counter(Bar());
    for (int i = 0; i < 10; ++i) AddBatch(memo, 5);
    EXPECT_EQ(Bar()->value(), Bar()->maximum()) << "the view still follows the newest line";
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(Look(), before) << "the bar would look otherwise if painted now";
    // A scroll to the top moves the slider: painted.
    Bar()->setValue(0);
    Settle();
    EXPECT_GT(counter.paints, 0);
    EXPECT_NE(Look(), before);
}

TEST_F(SteadyScrollBar, ABatchThatShrinksTheSliderPaintsTheBar) {
    AddBatch(memo, 30);
    const QImage before = Look();
    PaintCounter counter(Bar());
    AddBatch(memo, 30);
    EXPECT_GT(counter.paints, 0);
    EXPECT_NE(Look(), before);
}

// Lines held by an update leave the document as it is; a read puts them
// in, and the view then paints nothing until the update ends.
TEST_F(SteadyScrollBar, ALineReadWithinAnUpdateIsPaintedAtItsEnd) {
    AddBatch(memo, 10);
    PaintCounter view(memo.widget()->viewport());
    memo.BeginUpdate();
    memo.AppendLine(QStringLiteral("held"));
    Settle();
    EXPECT_EQ(view.paints, 0);
    EXPECT_EQ(memo.Lines().last(), QStringLiteral("held"));  // the read
    Settle();
    EXPECT_EQ(view.paints, 0) << "painted within the update";
    memo.EndUpdate();
    Settle();
    EXPECT_GE(view.paints, 1);
    EXPECT_TRUE(memo.widget()->updatesEnabled());
    EXPECT_EQ(Bar()->value(), Bar()->maximum());
}

}  // namespace
