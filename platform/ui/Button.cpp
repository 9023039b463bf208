/*
 * Forwards the clicks of a QPushButton to OnClick, which is read at each click and may be set
 * after construction.
 */
#include "ui/Button.h"

#include <QPushButton>

TButton::TButton(QWidget* parent, const QString& caption) : button_(new QPushButton(caption, parent)) {
    QObject::connect(button_, &QPushButton::clicked, [this] {
        if (OnClick) OnClick();
    });
}
bool TButton::Enabled() const { return button_->isEnabled(); }
void TButton::SetEnabled(bool enabled) { button_->setEnabled(enabled); }
void TButton::Click() {
    if (OnClick) OnClick();
}
