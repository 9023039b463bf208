#pragma once
#include <QString>
#include <cstdint>
#include <optional>

class QSpinBox;
class QWidget;

// A box for a speed limit: kB/s (1 kB = 1000 bytes, as the list shows
// rates), 0 shown as "none". The limits themselves are bytes per second.

QSpinBox* NewSpeedLimitBox(QWidget* parent);

// Shows `bytesPerSecond` in the box (rounded to whole kB/s; a limit below
// 1 kB/s shows as 1).
void ShowSpeedLimit(QSpinBox& box, std::uint64_t bytesPerSecond);

// What the box says, in bytes per second; `shown` when the box still
// shows it, so a limit that is no whole number of kB/s is kept as it was.
std::uint64_t SpeedLimitShown(const QSpinBox& box, std::uint64_t shown);

// The pure part: kB/s in the box for a limit, and back.
int SpeedLimitToBox(std::uint64_t bytesPerSecond);
std::uint64_t SpeedLimitFromBox(int kilobytesPerSecond);

// A settings text as a limit: a whole number of bytes per second, else 0
// (none), also for a missing, negative or unsound one.
std::uint64_t SpeedLimitFromText(const QString& text);
