/*
 * Asks the box's own style how much room its caption has and steps the font down from its
 * unstretched width until the measured text fits.
 */
#include "window/FitCaption.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>

namespace {
// Narrower than this reads badly; the tooltip takes over.
constexpr int kNarrowestStretch = 70;
constexpr int kStretchStep = 5;
}  // namespace

bool CaptionFits(const QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    option.rect = box->rect();
    const QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    return QFontMetrics(box->font()).horizontalAdvance(box->text()) <= contents.width();
}

void FitCaption(QCheckBox* box) {
    QFont font = box->font();
    // Unstretched is 100, so the stretches tried are 95, 90, 85, 80, 75 and 70; each setFont
    // changes what CaptionFits measures next.
    for (int stretch = QFont::Unstretched; !CaptionFits(box) && stretch > kNarrowestStretch;) {
        stretch -= kStretchStep;
        font.setStretch(stretch);
        box->setFont(font);
    }
    if (!CaptionFits(box) && box->toolTip().isEmpty()) box->setToolTip(box->text());
}
