#include "ui/Memo.h"

#include <QPlainTextEdit>
#include <QScrollBar>

TMemo::TMemo(QWidget* parent) : edit_(new QPlainTextEdit(parent)) {
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QScrollBar* bar = edit_->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::valueChanged, edit_,
                     [this, bar](int value) { following_ = value >= bar->maximum(); });
}

void TMemo::AppendLine(const QString& line) {
    const bool follow = updateDepth_ == 0 && following_;
    edit_->appendPlainText(line);
    if (follow) ShowNewest();
}

void TMemo::BeginUpdate() {
    if (updateDepth_++ > 0) return;
    followAfterUpdate_ = following_;
    edit_->setUpdatesEnabled(false);
}

void TMemo::EndUpdate() {
    if (updateDepth_ == 0 || --updateDepth_ > 0) return;
    edit_->setUpdatesEnabled(true);
    if (followAfterUpdate_) ShowNewest();
}

void TMemo::ShowNewest() {
    QScrollBar* bar = edit_->verticalScrollBar();
    bar->setValue(bar->maximum());
    following_ = true;
}

void TMemo::SetText(const QString& text) {
    edit_->setPlainText(text);
}

QString TMemo::Text() const {
    return edit_->toPlainText();
}

QStringList TMemo::Lines() const {
    return edit_->toPlainText().split(QLatin1Char('\n'));
}
