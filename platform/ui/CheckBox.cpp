/*
 * Wraps a QCheckBox and listens to clicked, which setChecked does not emit, so SetChecked never
 * runs OnClick.
 */
#include "ui/CheckBox.h"

#include <QCheckBox>

TCheckBox::TCheckBox(QWidget* parent, const QString& caption) : box_(new QCheckBox(caption, parent)) {
    QObject::connect(box_, &QCheckBox::clicked, [this] {
        if (OnClick) OnClick();
    });
}
bool TCheckBox::Checked() const { return box_->isChecked(); }
void TCheckBox::SetChecked(bool checked) { box_->setChecked(checked); }
