// The window's arrangement: size and place, the right-hand column, the
// splitter between the memos, fonts, captions and the focus order.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <memory>

#include "ServerForm.h"
#include "handoff/ProcessState.h"
#include "worker/UThreadCurl.h"

// Shows the real form without a job slot and compares its positions, sizes, fonts, captions and
// tab order with fixed values. Each test builds its own form between two resets of the process
// state, and reads geometry only after show(), once the layout has placed the widgets. Tear-down
// has a fixed order: the form is closed, the worker pointer is copied out of it, the form is
// destroyed and only then is the worker deleted.
class Layout : public ::testing::Test {
protected:
    void SetUp() override {
        ResetProcessState();
        form = std::make_unique<TForm1>();
        form->show();
    }
    void TearDown() override {
        form->FormClose();
        TThreadCurl* worker = form->threadCurl;
        form.reset();
        delete worker;
        ResetProcessState();
    }
    std::unique_ptr<TForm1> form;
};

TEST_F(Layout, WindowIs730By606AtTheTopLeft) {
    EXPECT_EQ(form->size(), QSize(730, 606));
    EXPECT_EQ(form->pos(), QPoint(0, 0));
}

TEST_F(Layout, ColumnRowsHaveTheirMarginsAndFollowTheWidth) {
    struct Row {
        QWidget* w;
        int rightMargin;
    };
    // The rows must be listed from top to bottom, because the loop compares each with the one
    // before. A right margin of 90 makes room for a control beside the field: at width 730
    // edOutFolder ends at 640 and Browse begins at 642.
    const Row rows[] = {{form->ComboBox1.widget(), 6}, {form->edReferer.widget(), 6},
                        {form->edOutfile.widget(), 6}, {form->edOutFolder.widget(), 90},
                        {form->edCookie.widget(), 6},  {form->edComment.widget(), 90},
                        {form->Label6.widget(), 6},    {form->Label1.widget(), 6}};
    // A second width tells a field that stretches from one of fixed size: ComboBox1 has to end at
    // 724 in the first round and at 894 in the second.
    for (int width : {730, 900}) {
        form->resize(width, 606);
        int lastBottom = 0;
        for (const Row& r : rows) {
            EXPECT_EQ(r.w->x(), 100);
            EXPECT_EQ(r.w->x() + r.w->width(), width - r.rightMargin);
            // In whole pixels this means at or below the previous bottom: rows may touch but not
            // overlap.
            EXPECT_GT(r.w->y(), lastBottom - 1);
            lastBottom = r.w->y() + r.w->height();
        }
        // Browse and "Use this" keep their distance to the right edge.
        EXPECT_EQ(form->btBrowseFolder.widget()->geometry(), QRect(width - 88, 82, 80, 25));
        EXPECT_EQ(form->CheckBox1.widget()->geometry(), QRect(width - 73, 142, 65, 17));
    }
}

TEST_F(Layout, MemosShareTheRestThroughAThreePixelSplitter) {
    QWidget* log = form->Memo1.widget();
    QWidget* queue = form->Memo2.widget();
    ASSERT_NE(form->Splitter1, nullptr);
    EXPECT_EQ(form->Splitter1->handleWidth(), 3);
    // QSplitter keeps handle 0 hidden; handle 1 is the one between the two memos.
    EXPECT_EQ(form->Splitter1->handle(1)->cursor().shape(), Qt::SplitVCursor);
    EXPECT_EQ(queue->height(), 189);
    // A memo's own position is relative to its parent inside the splitter, so both are mapped to
    // the form before they are compared.
    const QPoint logTop = log->mapTo(form.get(), QPoint(0, 0));
    const QPoint queueTop = queue->mapTo(form.get(), QPoint(0, 0));
    EXPECT_EQ(logTop.x(), 100);
    // QRect::bottom() is the last pixel row inside the rectangle, so 1 is added to get past the
    // label, then the gap of 6.
    EXPECT_EQ(logTop.y(), form->Label1.widget()->geometry().bottom() + 1 + 6);
    EXPECT_EQ(queueTop.y() + queue->height(), 606);
    // With the numbers above, the queue memo starts at 606 - 189 = 417 and the log memo has to end
    // at 414.
    EXPECT_EQ(queueTop.y(), logTop.y() + log->height() + 3);
    EXPECT_EQ(logTop.x() + log->width(), 724);
}

TEST_F(Layout, FixedControlsSitAtTheirPlacesWithTheirCaptions) {
    struct Fixed {
        QWidget* w;
        QPoint at;
        QString text;
    };
    const Fixed fixed[] = {{form->Label2.widget(), {8, 7}, "URL"},
                           {form->Label3.widget(), {8, 34}, "Ref"},
                           {form->Label4.widget(), {8, 61}, "Outfile"},
                           {form->Label5.widget(), {8, 88}, "Outfolder"},
                           {form->Label7.widget(), {8, 115}, "Cookie"},
                           {form->Label8.widget(), {8, 142}, "Comment"},
                           {form->btDownload.widget(), {8, 187}, "Download"},
                           {form->cbHeader.widget(), {8, 229}, "Headers only"},
                           {form->cbPause.widget(), {8, 252}, "Pause"}};
    for (const Fixed& f : fixed) {
        EXPECT_EQ(f.w->pos(), f.at) << f.text.toStdString();
        // The table mixes labels and buttons. qobject_cast gives null for the wrong kind, so each
        // row has its caption checked by just one of the two branches.
        if (auto* label = qobject_cast<QLabel*>(f.w)) {
            EXPECT_EQ(label->text(), f.text);
        }
        if (auto* button = qobject_cast<QAbstractButton*>(f.w)) {
            EXPECT_EQ(button->text(), f.text);
        }
    }
    EXPECT_EQ(form->btDownload.widget()->size(), QSize(75, 25));
    EXPECT_EQ(form->btBrowseFolder.widget()->text(), "Browse");
    EXPECT_EQ(form->CheckBox1.widget()->text(), "Use this");
    EXPECT_EQ(form->cbPause.widget()->toolTip(), "Pause after current download");
    EXPECT_EQ(form->Memo2.Lines(), QStringList{"Memo1"});
    EXPECT_EQ(form->Label6.Caption(), "Label6");
    EXPECT_FALSE(form->Timer1.Enabled());  // no slot: nothing starts the tick
}

TEST_F(Layout, MemosUseAMonospaceFontElevenPixelsHighWithoutWrapping) {
    for (TMemo* memo : {&form->Memo1, &form->Memo2}) {
        QPlainTextEdit* edit = memo->widget();
        EXPECT_EQ(edit->font().pixelSize(), 11);
        // QFontInfo describes the font really in use, while font() only repeats the request, so a
        // proportional substitute on the test machine is noticed.
        EXPECT_TRUE(QFontInfo(edit->font()).fixedPitch()) << QFontInfo(edit->font()).family().toStdString();
        EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
    }
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_FALSE(QFontInfo(form->font()).fixedPitch()) << QFontInfo(form->font()).family().toStdString();
}

TEST_F(Layout, TabWalksTheControlsInTheDesignersOrder) {
    QWidget* const order[] = {
        form->Memo1.widget(),          form->cbHeader.widget(),  form->ComboBox1.widget(),
        form->btDownload.widget(),     form->edOutfile.widget(), form->edReferer.widget(),
        form->Memo2.widget(),          form->cbPause.widget(),   form->cbFollowRedirects.widget(),
        form->btCancel.widget(),       form->edOutFolder.widget(),    form->btBrowseFolder.widget(), form->edCookie.widget(),
        form->edComment.widget(),      form->CheckBox1.widget()};
    // Neighbours are compared in pairs, 14 steps for 15 controls; the way from the last control
    // back to the first is not checked.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        // The focus chain is a ring that also passes through the form. Arriving there means that
        // no further control was found, and the check below then fails.
        QWidget* next = order[i]->nextInFocusChain();
        // Skip a control's own inner widgets and whatever takes no focus.
        while (next != form.get() && (order[i]->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus)))
            next = next->nextInFocusChain();
        // A compound control may take the focus through a widget inside it, so a descendant of the
        // expected control counts as well.
        EXPECT_TRUE(next == order[i + 1] || order[i + 1]->isAncestorOf(next)) << "after control " << i;
    }
}
