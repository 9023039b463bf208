/*
 * Draws one cell in one of two ways, chosen by the value the model gives for its percent role.
 * Without a valid value the base delegate paints the cell as text; with one, the style paints the
 * empty cell and then a progress bar on top of it.
 */
#include "window/ProgressDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include "window/DownloadTableModel.h"

namespace {
constexpr int kInset = 2;  // between the bar and the cell's edges, so rows stay apart
}

void TProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const QVariant percent = index.data(TDownloadTableModel::kPercentRole);
    if (!percent.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell's own background first (selection, hover), without its text.
    QStyleOptionViewItem cell(option);
    initStyleOption(&cell, index);
    // This has to follow initStyleOption, which fills in the text; left in, it would show behind
    // the bar's own.
    cell.text.clear();
    QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);

    QStyleOptionProgressBar bar;
    if (cell.widget) bar.initFrom(cell.widget);
    bar.rect = option.rect.adjusted(kInset, kInset, -kInset, -kInset);
    // Replaces the state initFrom set, so the horizontal flag is added again here.
    bar.state = (option.state & QStyle::State_Enabled) | QStyle::State_Horizontal;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = percent.toInt();
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.fontMetrics = option.fontMetrics;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, cell.widget);
}
