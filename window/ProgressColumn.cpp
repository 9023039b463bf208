#include "window/ProgressColumn.h"

#include <QLabel>
#include <QProgressBar>

#include "ui/TextCodec.h"
#include "window/ProgressText.h"

namespace {
constexpr int kBarHeight = 14;
constexpr int kLineHeight = 13;
constexpr int kGap = 3;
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
}

void TProgressColumn::Place(int left, int top, int width) {
    bar_->setGeometry(left, top, width, kBarHeight);
    speedLine.widget()->setGeometry(left, top + kBarHeight + kGap, width, kLineHeight);
    leftLine.widget()->setGeometry(left, top + kBarHeight + kGap + kLineHeight + 2, width, kLineHeight);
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
