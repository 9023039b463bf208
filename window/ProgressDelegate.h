#pragma once
#include <QStyledItemDelegate>

// Paints the download list's Progress cells as a bar with its percentage
// (the model's percent role), and as plain text where no share is known
// (the bytes so far of a body without a length, or nothing).
class TProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
