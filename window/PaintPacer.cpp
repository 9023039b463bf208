#include "window/PaintPacer.h"

#include <QTimer>
#include <QWidget>

TPaintPacer::TPaintPacer(QWidget* window, int intervalMs)
    : window_(window), timer_(std::make_unique<QTimer>()), intervalMs_(intervalMs) {
    timer_->setSingleShot(true);
    timer_->setInterval(intervalMs);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Release(); });
}

// The window is going away with its owner: nothing is left to paint.
TPaintPacer::~TPaintPacer() = default;

void TPaintPacer::Hold() {
    if (holding_) return;
    // The whole top-level window: the panes beside the form repaint with it.
    QWidget* top = window_->window();
    if (!top->updatesEnabled()) return;
    holding_ = true;
    held_ = top;
    top->setUpdatesEnabled(false);
    timer_->start();
}

void TPaintPacer::Step() {
    if (sinceStep_.isValid() && sinceStep_.elapsed() < intervalMs_) Hold();
    sinceStep_.start();
}

void TPaintPacer::Release() {
    if (!holding_) return;
    holding_ = false;
    timer_->stop();
    // Turning painting back on marks the whole window for one paint; that
    // paint is made now. An update asked for while the window was held may
    // have left Qt waiting for a paint request it never sent (seen with
    // several downloads starting at once: the window stayed as it was
    // until the next resize).
    if (held_) {
        held_->setUpdatesEnabled(true);
        held_->repaint();
    }
    held_ = nullptr;
}
