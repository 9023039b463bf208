#pragma once

// An eventfd: a counter in the kernel that one thread raises and another
// waits for, through poll or a socket notifier on fd(). Non-blocking and
// close-on-exec. Signal and Clear may be called from any thread; the
// descriptor stays open for the object's life, so a thread that signals
// never writes to a closed or reused descriptor.
class TEventFd {
public:
    TEventFd();
    ~TEventFd();
    TEventFd(const TEventFd&) = delete;
    TEventFd& operator=(const TEventFd&) = delete;

    // -1 when the kernel gave no eventfd (then Signal and Clear do nothing).
    int fd() const { return fd_; }
    // Makes fd() readable until the next Clear.
    void Signal();
    // Takes every signal since the last Clear; true when there was one.
    bool Clear();

private:
    int fd_;
};
