#include "ui/ComboBox.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>

TComboBox::TComboBox(QWidget* parent) : combo_(new QComboBox(parent)) {
    combo_->setEditable(true);
    // Typing Enter must not add to the list: the history changes only
    // through its own update.
    combo_->setInsertPolicy(QComboBox::NoInsert);
}

QString TComboBox::Text() const { return combo_->currentText(); }
void TComboBox::SetText(const QString& text) { combo_->setEditText(text); }

int TComboBox::ItemCount() const { return combo_->count(); }
QString TComboBox::Item(int index) const { return combo_->itemText(index); }

void TComboBox::PutItem(int index, const QString& text) {
    // Replacing an item must leave the edit text alone.
    QString current = combo_->currentText();
    combo_->setItemText(index, text);
    combo_->setEditText(current);
}

QStringList TComboBox::Items() const {
    QStringList list;
    for (int i = 0; i < combo_->count(); ++i) list << combo_->itemText(i);
    return list;
}

void TComboBox::SetItems(const QStringList& items) {
    QString current = combo_->currentText();
    combo_->clear();
    combo_->addItems(items);
    combo_->setEditText(current);
}

bool TComboBox::SaveItemsToFile(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray data;
    for (const QString& item : Items()) {
        data += item.toUtf8();
        data += '\n';
    }
    return file.write(data) == data.size() && file.flush();
}

bool TComboBox::LoadItemsFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QByteArray data = file.readAll();
    QStringList items;
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0) end = data.size();
        items << QString::fromUtf8(data.mid(start, end - start));
        start = end + 1;
    }
    SetItems(items);
    return true;
}
