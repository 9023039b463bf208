#include "ui/Memo.h"

#include <QPlainTextEdit>

TMemo::TMemo(QWidget* parent) : edit_(new QPlainTextEdit(parent)) {
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TMemo::AppendLine(const QString& line) {
    edit_->appendPlainText(line);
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
