#pragma once
#include <functional>
#include <memory>

class QSocketNotifier;
class TEventFd;

// Runs a handler on the GUI thread's event loop each time an eventfd of
// another thread is signalled (a socket notifier on its descriptor). The
// signal is cleared before the handler runs, so one handler call answers
// every signal that came before it.
class TWakeWatch {
public:
    explicit TWakeWatch(std::function<void()> handler);
    ~TWakeWatch();
    TWakeWatch(const TWakeWatch&) = delete;
    TWakeWatch& operator=(const TWakeWatch&) = delete;

    // Watches `event` from now on instead of any earlier one; nullptr stops
    // watching. The event must outlive the watch or be replaced first.
    void Watch(TEventFd* event);
    TEventFd* Watched() const { return event_; }

    // A disabled watch leaves the signals pending and calls nothing.
    void SetEnabled(bool enabled);

private:
    void Activated();

    std::function<void()> handler_;
    TEventFd* event_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool enabled_ = true;
};
