/*
 * Passes text straight through to a Qt line edit, which holds the only copy.
 */
#include "ui/Edit.h"

#include <QLineEdit>

TEdit::TEdit(QWidget* parent) : edit_(new QLineEdit(parent)) {}
QString TEdit::Text() const { return edit_->text(); }
void TEdit::SetText(const QString& text) { edit_->setText(text); }
