#include "window/PaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

// Keeps a top-level window's paint requests from being answered while it
// is installed: the widgets' changes stay marked, to be painted by the
// request Release sends.
class TPaintPacer::RequestGate : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::UpdateRequest; }
};

TPaintPacer::TPaintPacer(QWidget* window, int intervalMs)
    : window_(window),
      gate_(std::make_unique<RequestGate>()),
      timer_(std::make_unique<QTimer>()),
      intervalMs_(intervalMs) {
    timer_->setSingleShot(true);
    timer_->setInterval(intervalMs);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { Release(); });
}

TPaintPacer::~TPaintPacer() {
    // A window that outlives its pacer must not wait for a request the gate
    // kept back; it is answered from the event loop, not in the middle of
    // the owner's destruction.
    if (holding_ && held_) {
        held_->removeEventFilter(gate_.get());
        QCoreApplication::postEvent(held_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    }
}

void TPaintPacer::Hold() {
    if (holding_) return;
    // The whole top-level window: the panes beside the form wait with it.
    QWidget* top = window_->window();
    if (!top->updatesEnabled()) return;
    holding_ = true;
    held_ = top;
    top->installEventFilter(gate_.get());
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
    if (beforePaint) beforePaint();
    if (!held_) return;
    held_->removeEventFilter(gate_.get());
    // A request the gate kept back leaves Qt thinking one is on its way,
    // and it would post no other: the window's request is answered now,
    // painting only what was marked meanwhile (nothing when nothing was).
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(held_, &request);
    held_ = nullptr;
}
