#include "window/ProgressColumn.h"

#include <QLabel>
#include <QProgressBar>

#include "ui/TextCodec.h"
#include "window/ProgressText.h"

namespace {
constexpr int kBarHeight = 14;
constexpr int kGap = 3;
// The column is narrow: its lines wrap instead of being cut. Two lines take
// "100.0 MB in 27:46:40"; five take the longest cause in words, and a
// path that still does not fit is whole in the tooltip.
constexpr int kSpeedLines = 2;
constexpr int kDetailLines = 5;
}  // namespace

TProgressColumn::TProgressColumn(QWidget* parent)
    : speedLine(parent, QString()), leftLine(parent, QString()), bar_(new QProgressBar(parent)) {
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setTextVisible(false);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setFocusPolicy(Qt::NoFocus);
    speedLine.widget()->setObjectName(QStringLiteral("speedLine"));
    leftLine.widget()->setObjectName(QStringLiteral("leftLine"));
    for (TLabel* line : {&speedLine, &leftLine}) {
        line->widget()->setWordWrap(true);
        line->widget()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
}

void TProgressColumn::Place(int left, int top, int width) {
    const int lineHeight = speedLine.widget()->fontMetrics().lineSpacing();
    bar_->setGeometry(left, top, width, kBarHeight);
    const int speedTop = top + kBarHeight + kGap;
    speedLine.widget()->setGeometry(left, speedTop, width, kSpeedLines * lineHeight);
    leftLine.widget()->setGeometry(left, speedTop + kSpeedLines * lineHeight + 2, width, kDetailLines * lineHeight);
}

int TProgressColumn::Bottom() const {
    const QRect r = leftLine.widget()->geometry();
    return r.y() + r.height();
}

void TProgressColumn::Start(std::int64_t nowMs) {
    running_ = true;
    startMs_ = nowMs;
    ShowBusy();
    speedLine.SetCaption(QString());
    leftLine.SetCaption(QString());
    leftLine.widget()->setToolTip(QString());
}

void TProgressColumn::Update(std::uint64_t got, std::uint64_t length, double rate) {
    if (!running_) return;
    if (const auto percent = ProgressPercent(got, length))
        ShowPercent(*percent);
    else
        ShowBusy();
    speedLine.SetCaption(rate > 0 ? From8Bit(FormatSpeed(rate)) : QString());
    if (length == 0) {
        leftLine.SetCaption(got > 0 ? From8Bit(FormatSize(got)) : QString());
    } else {
        const auto left = TimeLeftText(got, length, rate);
        leftLine.SetCaption(left ? From8Bit(*left) : QString());
    }
}

void TProgressColumn::Done(std::int64_t nowMs, std::uint64_t size) {
    running_ = false;
    ShowPercent(100);
    speedLine.SetCaption(From8Bit(DoneText(size, static_cast<double>(nowMs - startMs_) / 1000.0)));
    leftLine.SetCaption(QString());
}

void TProgressColumn::Failed(const QString& detail) {
    running_ = false;
    ShowPercent(0);
    speedLine.SetCaption(QStringLiteral("failed"));
    leftLine.SetCaption(detail);
    // The column is narrow: the whole text also on hover.
    leftLine.widget()->setToolTip(detail);
}

void TProgressColumn::Cancelled() {
    running_ = false;
    ShowPercent(0);
    speedLine.SetCaption(QStringLiteral("cancelled"));
    leftLine.SetCaption(QString());
}

void TProgressColumn::Paused() {
    // The bar keeps how far it came: the bytes stay for the resume.
    running_ = false;
    speedLine.SetCaption(QStringLiteral("paused"));
    leftLine.SetCaption(QString());
}

void TProgressColumn::ShowPercent(int percent) {
    if (bar_->maximum() == 0) bar_->setRange(0, 100);
    bar_->setValue(percent);
}

void TProgressColumn::ShowBusy() {
    // A range of 0 to 0 is Qt's busy bar.
    bar_->setRange(0, 0);
}
