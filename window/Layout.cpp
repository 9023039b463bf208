#include <algorithm>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <cstddef>
#include <iterator>

#include "window/FitCaption.h"
#include "window/UMain.h"

// Placement of the controls. The right-hand column is a stack of rows
// aligned to the top, 100 pixels from the left edge so the caption labels
// fit beside them; below it the log and the queue listing share the rest of
// the height through a splitter. Fixed controls sit at their own places;
// the Browse button and "Use this" keep their distance to the right edge.

namespace {

constexpr int kClientWidth = 730;
constexpr int kClientHeight = 606;
constexpr int kColumnLeft = 100;
constexpr int kRightMargin = 6;
constexpr int kRightMarginBeside = 90;  // rows with a button or check box to their right
constexpr int kRowMargin = 3;           // above and below each row of the column
constexpr int kEditHeight = 21;
constexpr int kLabelHeight = 13;
constexpr int kMemoTopMargin = 6;
constexpr int kSplitterHeight = 3;
constexpr int kQueueHeight = 189;
constexpr int kPixelHeight = 11;

QFont PixelFont(const QStringList& families, QFont::StyleHint hint) {
    QFont font;
    // The designer's fonts are rarely installed on Linux; the style hint
    // lets fontconfig fall back to the closest sans-serif or monospace one.
    font.setFamilies(families);
    font.setStyleHint(hint);
    font.setPixelSize(kPixelHeight);
    return font;
}

}  // namespace

void TForm1::BuildLayout() {
    setFont(PixelFont(
        {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")},
        QFont::SansSerif));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    const QFont mono = PixelFont(
        {QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")},
        QFont::Monospace);
    for (TMemo* memo : {&Memo1, &Memo2}) {
        memo->widget()->setFont(mono);
        memo->widget()->setTabChangesFocus(true);
    }

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(kSplitterHeight);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(Memo1.widget());
    Splitter1->addWidget(Memo2.widget());
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);

    Label2.widget()->move(8, 7);
    Label3.widget()->move(8, 34);
    Label4.widget()->move(8, 61);
    Label5.widget()->move(8, 88);
    Label7.widget()->move(8, 115);
    Label8.widget()->move(8, 142);
    btDownload.widget()->setGeometry(8, 187, 75, 25);
    // The fallback fonts are wider than the ones asked for: let the caption
    // show whole, as far as the 100-pixel caption column allows.
    const int headerWidth = std::clamp(cbHeader.widget()->sizeHint().width(), 81, 100 - 8 - 2);
    cbHeader.widget()->setGeometry(8, 229, headerWidth, 17);
    cbPause.widget()->setGeometry(8, 252, 65, 17);
    const int followWidth = std::clamp(cbFollowRedirects.widget()->sizeHint().width(), 84, 100 - 8 - 2);
    cbFollowRedirects.widget()->setGeometry(8, 275, followWidth, 17);
    // Wider fonts than the designer's would cut the captions: narrowed to fit.
    FitCaption(cbHeader.widget());
    FitCaption(cbFollowRedirects.widget());
    progressColumn.Place(8, 298, 84);
    btCancel.widget()->setGeometry(8, progressColumn.Bottom() + 6, 75, 25);

    // Keyboard focus order.
    QWidget* order[] = {Memo1.widget(),          cbHeader.widget(),  ComboBox1.widget(),
                        btDownload.widget(),     edOutfile.widget(), edReferer.widget(),
                        Memo2.widget(),          cbPause.widget(),   cbFollowRedirects.widget(),
                        btCancel.widget(),
                        edOutFolder.widget(),
                        btBrowseFolder.widget(), edCookie.widget(),  edComment.widget(),
                        CheckBox1.widget()};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);

    resize(kClientWidth, kClientHeight);
    move(0, 0);
    PlaceControls();
    const int logHeight = Splitter1->height() - kQueueHeight - kSplitterHeight;
    Splitter1->setSizes({logHeight, kQueueHeight});
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceControls();
}

void TForm1::PlaceControls() {
    if (!Splitter1) return;
    const int w = width();
    int top = 0;
    auto row = [&](QWidget* control, int height, int rightMargin) {
        top += kRowMargin;
        control->setGeometry(kColumnLeft, top, w - kColumnLeft - rightMargin, height);
        top += height + kRowMargin;
    };
    row(ComboBox1.widget(), kEditHeight, kRightMargin);
    row(edReferer.widget(), kEditHeight, kRightMargin);
    row(edOutfile.widget(), kEditHeight, kRightMargin);
    row(edOutFolder.widget(), kEditHeight, kRightMarginBeside);
    row(edCookie.widget(), kEditHeight, kRightMargin);
    row(edComment.widget(), kEditHeight, kRightMarginBeside);
    row(Label6.widget(), kLabelHeight, kRightMargin);
    row(Label1.widget(), kLabelHeight, kRightMargin);

    top += kMemoTopMargin - kRowMargin;
    Splitter1->setGeometry(kColumnLeft, top, w - kColumnLeft - kRightMargin, height() - top);

    btBrowseFolder.widget()->setGeometry(w - (kClientWidth - 642), 82, 80, 25);
    CheckBox1.widget()->setGeometry(w - (kClientWidth - 657), 142, 65, 17);
}
