/*
 * Leaves out repaints of a scroll bar that would look the same as at its last paint. Each paint
 * records the look, and later slider changes are compared with it; a hold puts that comparison off
 * until its release, so a group of changes costs one paint at most. Holds do not nest: the first
 * release ends them.
 */
#include "ui/SteadyScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

TSteadyScrollBar::TSteadyScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

// The end flags stand beside the rectangles because a value one step from an end can round to the
// same slider position.
TSteadyScrollBar::Look TSteadyScrollBar::Current() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const auto part = [&](QStyle::SubControl control) {
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this);
    };
    Look look;
    look.rect = rect();
    look.groove = part(QStyle::SC_ScrollBarGroove);
    look.slider = part(QStyle::SC_ScrollBarSlider);
    look.addLine = part(QStyle::SC_ScrollBarAddLine);
    look.subLine = part(QStyle::SC_ScrollBarSubLine);
    look.atMinimum = value() == minimum();
    look.atMaximum = value() == maximum();
    look.noRange = minimum() == maximum();
    return look;
}

void TSteadyScrollBar::sliderChange(SliderChange change) {
    // Only the paint is left out: the value and range are the new ones.
    if (holding_) {
        changedWhileHeld_ = true;
        return;
    }
    // Before the first paint there is no recorded look, so the change goes on to Qt.
    if (paintedOnce_ && isVisible() && Current() == painted_) return;
    QScrollBar::sliderChange(change);
}

void TSteadyScrollBar::HoldPaint() {
    holding_ = true;
}

void TSteadyScrollBar::ReleasePaint() {
    if (!holding_) return;
    holding_ = false;
    if (!changedWhileHeld_) return;
    changedWhileHeld_ = false;
    if (paintedOnce_ && isVisible() && Current() == painted_) return;
    update();
}

void TSteadyScrollBar::paintEvent(QPaintEvent* event) {
    painted_ = Current();
    paintedOnce_ = true;
    QScrollBar::paintEvent(event);
}
