#pragma once
#include <QString>
#include <cstdint>

#include "ui/Label.h"

class QProgressBar;
class QWidget;

// The progress column in the free space left of the log: a bar and two
// short lines. While a download runs: the percentage of the announced
// length (a busy bar without one), the speed over the last few seconds and
// the time left (the bytes so far without a length); after it, its size and
// time, or "failed" with the cause below it, or "cancelled". GUI thread only.
class TProgressColumn {
public:
    explicit TProgressColumn(QWidget* parent);

    // The bar at (left, top) and the two lines below it, `width` wide.
    void Place(int left, int top, int width);
    // The bottom edge of the column as placed.
    int Bottom() const;

    void Start(std::int64_t nowMs);
    // `got` of `length` bytes (0: unknown), coming at `rate` bytes per
    // second (0: not known yet; the download's speed meter says it).
    void Update(std::uint64_t got, std::uint64_t length, double rate);
    void Done(std::int64_t nowMs, std::uint64_t size);
    // "failed", and `detail` (the cause in words, or where a body is kept)
    // on the second line and as its tooltip.
    void Failed(const QString& detail = QString());
    void Cancelled();
    void Paused();
    bool Running() const { return running_; }

    QProgressBar* bar() const { return bar_; }
    TLabel speedLine;
    TLabel leftLine;

private:
    void ShowPercent(int percent);
    void ShowBusy();

    QProgressBar* bar_;  // owned by its Qt parent
    std::int64_t startMs_ = 0;
    bool running_ = false;
};
