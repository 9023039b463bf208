/*
 * Rebuilds the socket notifier whenever the watched event changes and carries the enabled state
 * over to the new one.
 */
#include "window/WakeWatch.h"

#include <QSocketNotifier>

#include "base/EventFd.h"

TWakeWatch::TWakeWatch(std::function<void()> handler) : handler_(std::move(handler)) {}

TWakeWatch::~TWakeWatch() = default;

void TWakeWatch::Watch(TEventFd* event) {
    if (event == event_) return;
    notifier_.reset();
    event_ = event;
    if (!event_ || event_->fd() < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(event_->fd(), QSocketNotifier::Read);
    notifier_->setEnabled(enabled_);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Activated(); });
}

void TWakeWatch::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (notifier_) notifier_->setEnabled(enabled);
}

void TWakeWatch::Activated() {
    if (!event_) return;
    // Cleared before the handler runs, so a signal raised during the handler fires the notifier
    // again instead of being lost.
    event_->Clear();
    if (handler_) handler_();
}
