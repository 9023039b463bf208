#pragma once
#include <QRect>
#include <QScrollBar>

class QPaintEvent;

// A scroll bar that is not painted again when a change of its range,
// steps or value leaves it looking as it did at its last paint. A view
// that grows by a few lines a pass (a log of thousands of lines, a list of
// a thousand rows) changes its range on every pass, while its slider sits
// at its least length at one end; each paint of a scroll bar fills its
// groove with Qt's pooled raster threads. Every other cause of a paint
// (a resize, hover, press, a change of style or enabled state, the scroll
// area's layout) paints as any scroll bar's does.
class TSteadyScrollBar : public QScrollBar {
public:
    explicit TSteadyScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Between a hold and its release the range and value may pass through
    // states never shown (a range grown by a batch of lines before the
    // view follows it to its end): the release paints the bar only when it
    // then looks otherwise than at its last paint.
    void HoldPaint();
    void ReleasePaint();

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What a style draws of the slider's state: where its parts lie and
    // whether the slider stands at an end or has no room to move.
    struct Look {
        QRect rect, groove, slider, addLine, subLine;
        bool atMinimum = false, atMaximum = false, noRange = false;
        bool operator==(const Look&) const = default;
    };
    Look Current() const;

    Look painted_;
    bool paintedOnce_ = false;
    bool holding_ = false;
    bool changedWhileHeld_ = false;
};
