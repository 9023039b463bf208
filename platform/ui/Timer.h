#pragma once
#include <functional>

class QTimer;
class QObject;

// A repeating timer on the GUI thread's event loop; disabled at creation.
class TTimer {
public:
    TTimer(QObject* parent, int intervalMs);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    std::function<void()> OnTimer;
    QTimer* timer() const { return timer_; }

private:
    QTimer* timer_;  // owned by its Qt parent
};
