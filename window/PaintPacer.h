#pragma once
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QTimer;

// Paces a window's painting while work comes faster than anyone can watch
// it: a hold keeps the whole top-level window that holds `window` (the
// form and any pane beside it) from painting for one interval, then it
// paints once what changed meanwhile. Painting after every step of every
// small job was most of the server's time (and each paint wakes Qt's
// pooled raster threads); at a steady pace the cost no longer grows with
// the number of jobs. The window's widgets keep marking what they change;
// only the window's request to paint it waits. GUI thread only.
class TPaintPacer {
public:
    TPaintPacer(QWidget* window, int intervalMs);
    ~TPaintPacer();
    TPaintPacer(const TPaintPacer&) = delete;
    TPaintPacer& operator=(const TPaintPacer&) = delete;

    // Holds the painting until the running interval ends (a hold while one
    // runs adds nothing); nothing happens while something else has turned
    // the window's painting off.
    void Hold();
    // A step of work the window shows (a download's start): holds when the
    // step before it came less than an interval ago, so that jobs which
    // follow each other quickly are shown at the pacer's rate.
    void Step();
    // Ends a hold at once; what changed during it is painted now.
    void Release();
    bool Holding() const { return holding_; }
    // Runs as a hold ends, before the paint: what waited for it goes in.
    std::function<void()> beforePaint;

private:
    class RequestGate;
    QWidget* window_;
    QPointer<QWidget> held_;  // the top-level window whose paint requests wait
    std::unique_ptr<RequestGate> gate_;
    std::unique_ptr<QTimer> timer_;
    int intervalMs_;
    bool holding_ = false;
    QElapsedTimer sinceStep_;  // invalid before the first step
};
