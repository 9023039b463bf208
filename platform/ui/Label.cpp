/*
 * Creates a Qt label and forwards caption reads and writes to it.
 */
#include "ui/Label.h"

#include <QLabel>

TLabel::TLabel(QWidget* parent, const QString& caption) : label_(new QLabel(caption, parent)) {}
QString TLabel::Caption() const { return label_->text(); }
void TLabel::SetCaption(const QString& caption) { label_->setText(caption); }
