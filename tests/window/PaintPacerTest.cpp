// The window's paint pacer on a real widget (offscreen): while it holds,
// changes are not painted; at the interval's end the window paints once
// what changed; without a hold every change is painted as usual.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QWidget>
#include <functional>

#include "window/PaintPacer.h"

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

// Runs the event loop until `done` or 20 s.
bool RunUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class PaintPacerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(300, 200);
        label = new QLabel(QStringLiteral("0"), &window);
        window.show();
        Settle();
    }
    QWidget window;
    QLabel* label = nullptr;
};

TEST_F(PaintPacerTest, HeldChangesArePaintedOnceWhenTheIntervalEnds) {
    TPaintPacer pacer(&window, 50);
    PaintCounter counter(label);
    pacer.Hold();
    for (int i = 1; i <= 20; ++i) {
        label->setText(QString::number(i));
        label->repaint();  // even a paint asked for at once waits
        Settle();
        pacer.Hold();  // a hold while one runs changes nothing
    }
    EXPECT_EQ(counter.paints, 0);
    EXPECT_TRUE(pacer.Holding());
    ASSERT_TRUE(RunUntil([&] { return counter.paints > 0; })) << "the interval never ended";
    Settle();
    EXPECT_FALSE(pacer.Holding());
    // One flush for the twenty changes (Qt may hand the label its window's
    // and its own dirty region as two paint events of that flush).
    EXPECT_LE(counter.paints, 2);
    EXPECT_TRUE(window.updatesEnabled());
}

TEST_F(PaintPacerTest, TheReleasePaintsOnlyWhatChangedAndLaterChangesPaintAsUsual) {
    auto* still = new QLabel(QStringLiteral("still"), &window);
    still->setGeometry(0, 100, 100, 30);
    still->show();
    Settle();
    TPaintPacer pacer(&window, 60000);
    PaintCounter changed(label);
    PaintCounter unchanged(still);
    pacer.Hold();
    label->setText(QStringLiteral("held"));
    Settle();
    EXPECT_EQ(changed.paints, 0);
    pacer.Release();
    EXPECT_GE(changed.paints, 1) << "the change is painted by the release itself";
    EXPECT_EQ(unchanged.paints, 0) << "a widget that did not change is not painted again";
    // The request the hold kept back does not leave the window waiting.
    const int before = changed.paints;
    label->setText(QStringLiteral("after"));
    ASSERT_TRUE(RunUntil([&] { return changed.paints > before; })) << "a change after the release was never painted";
    EXPECT_EQ(unchanged.paints, 0);
}

TEST_F(PaintPacerTest, AWindowThatOutlivesAHoldingPacerPaintsOnAfterIt) {
    PaintCounter counter(label);
    {
        TPaintPacer pacer(&window, 60000);
        pacer.Hold();
        label->setText(QStringLiteral("held"));
        Settle();
        EXPECT_EQ(counter.paints, 0);
    }
    ASSERT_TRUE(RunUntil([&] { return counter.paints > 0; })) << "the change was never painted";
    const int before = counter.paints;
    label->setText(QStringLiteral("later"));
    ASSERT_TRUE(RunUntil([&] { return counter.paints > before; })) << "a later change was never painted";
}

TEST_F(PaintPacerTest, WithoutAHoldEveryChangeIsPainted) {
    TPaintPacer pacer(&window, 50);
    PaintCounter counter(label);
    for (int i = 1; i <= 3; ++i) {
        label->setText(QString::number(i));
        Settle();
    }
    EXPECT_EQ(counter.paints, 3);
}

TEST_F(PaintPacerTest, ReleaseEndsTheHoldAtOnceAndAWindowTurnedOffElsewhereIsLeftAlone) {
    TPaintPacer pacer(&window, 60000);
    pacer.Hold();
    pacer.Release();
    EXPECT_FALSE(pacer.Holding());
    EXPECT_TRUE(window.updatesEnabled());
    window.setUpdatesEnabled(false);
    pacer.Hold();
    pacer.Release();
    EXPECT_FALSE(window.updatesEnabled()) << "a hold it never took is not its to end";
    window.setUpdatesEnabled(true);
}

}  // namespace

namespace {

TEST_F(PaintPacerTest, AStepSoonAfterTheLastHoldsAndALoneStepDoesNot) {
    TPaintPacer pacer(&window, 60000);
    pacer.Step();
    EXPECT_FALSE(pacer.Holding()) << "a first step has none before it";
    pacer.Step();
    EXPECT_TRUE(pacer.Holding()) << "a step well within the interval after the last";
    pacer.Release();
    TPaintPacer quick(&window, 1);
    quick.Step();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5) QCoreApplication::processEvents();
    quick.Step();
    EXPECT_FALSE(quick.Holding()) << "a step after the interval has passed";
}

}  // namespace

namespace {

TEST(PaintPacerInAWindow, AHoldOfTheFormHoldsThePaneBesideItToo) {
    QWidget top;
    top.resize(600, 300);
    auto* form = new QWidget(&top);
    form->setGeometry(0, 0, 300, 300);
    auto* pane = new QLabel(QStringLiteral("0"), &top);  // beside the form, not in it
    pane->setGeometry(300, 0, 300, 300);
    top.show();
    Settle();
    TPaintPacer pacer(form, 50);
    PaintCounter counter(pane);
    pacer.Hold();
    for (int i = 1; i <= 10; ++i) {
        pane->setText(QString::number(i));
        Settle();
    }
    EXPECT_EQ(counter.paints, 0) << "the pane painted while the form's window was held";
    ASSERT_TRUE(RunUntil([&] { return counter.paints > 0; })) << "the interval never ended";
    EXPECT_TRUE(top.updatesEnabled());
    EXPECT_EQ(pane->text(), QStringLiteral("10"));
}

}  // namespace
