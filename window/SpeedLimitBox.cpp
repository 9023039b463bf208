#include "window/SpeedLimitBox.h"

#include <QSpinBox>
#include <limits>

namespace {

// 2 TB/s: far beyond any line, and the box's int holds it in kB/s.
constexpr int kMostKilobytesPerSecond = 2'000'000'000;

}  // namespace

QSpinBox* NewSpeedLimitBox(QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setRange(0, kMostKilobytesPerSecond);
    box->setSuffix(QStringLiteral(" kB/s"));
    box->setSpecialValueText(QStringLiteral("none"));
    box->setSingleStep(100);
    box->setAccelerated(true);
    // A number being typed is no limit yet: the value counts on Enter or
    // when the box loses the focus.
    box->setKeyboardTracking(false);
    box->setToolTip(QStringLiteral("Speed limit in kB/s (1 kB = 1000 bytes); 0: none"));
    return box;
}

int SpeedLimitToBox(std::uint64_t bytesPerSecond) {
    if (bytesPerSecond == 0) return 0;
    const std::uint64_t kb = (bytesPerSecond + 500) / 1000;
    if (kb == 0) return 1;
    return kb > static_cast<std::uint64_t>(kMostKilobytesPerSecond) ? kMostKilobytesPerSecond
                                                                    : static_cast<int>(kb);
}

std::uint64_t SpeedLimitFromBox(int kilobytesPerSecond) {
    return kilobytesPerSecond <= 0 ? 0 : static_cast<std::uint64_t>(kilobytesPerSecond) * 1000;
}

void ShowSpeedLimit(QSpinBox& box, std::uint64_t bytesPerSecond) {
    box.setValue(SpeedLimitToBox(bytesPerSecond));
}

std::uint64_t SpeedLimitShown(const QSpinBox& box, std::uint64_t shown) {
    return box.value() == SpeedLimitToBox(shown) ? shown : SpeedLimitFromBox(box.value());
}

std::uint64_t SpeedLimitFromText(const QString& text) {
    bool ok = false;
    const qulonglong n = text.trimmed().toULongLong(&ok);
    // toULongLong takes no sign; a limit past 63 bits is no file's rate.
    if (!ok || n > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())) return 0;
    return n;
}
