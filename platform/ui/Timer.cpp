/*
 * Calls a replaceable callback on each timeout of a Qt timer; with no callback set, a timeout does
 * nothing.
 */
#include "ui/Timer.h"

#include <QTimer>

TTimer::TTimer(QObject* parent, int intervalMs) : timer_(new QTimer(parent)) {
    timer_->setInterval(intervalMs);
    timer_->setTimerType(Qt::CoarseTimer);
    QObject::connect(timer_, &QTimer::timeout, [this] {
        if (OnTimer) OnTimer();
    });
}
bool TTimer::Enabled() const { return timer_->isActive(); }
void TTimer::SetEnabled(bool enabled) {
    // Starting a running QTimer again would restart its interval.
    if (enabled && !timer_->isActive()) timer_->start();
    if (!enabled) timer_->stop();
}
