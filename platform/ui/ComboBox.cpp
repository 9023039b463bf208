#include "ui/ComboBox.h"

#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QLineEdit>

#include <string>

#include "base/DurableFile.h"
#include "base/FdIo.h"
#include "ui/ListFileFormat.h"

TComboBox::TComboBox(QWidget* parent) : combo_(new QComboBox(parent)) {
    combo_->setEditable(true);
    // Typing Enter must not add to the list: the history changes only
    // through its own update.
    combo_->setInsertPolicy(QComboBox::NoInsert);
    // Qt's default completer matches without case, and leaving the edit (by
    // Enter or focus) then replaces the text by an entry that differs from
    // it in case only: "/A.bin" would fetch the history's "/a.bin".
    if (QCompleter* completer = combo_->completer()) completer->setCaseSensitivity(Qt::CaseSensitive);
    QObject::connect(combo_->lineEdit(), &QLineEdit::returnPressed, combo_, [this] {
        if (OnEnter) OnEnter();
    });
}

QString TComboBox::Text() const {
    return combo_->currentText();
}
void TComboBox::SetText(const QString& text) {
    combo_->setEditText(text);
}

int TComboBox::ItemCount() const {
    return combo_->count();
}
QString TComboBox::Item(int index) const {
    return combo_->itemText(index);
}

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
    const QString current = combo_->currentText();
    const QStringList old = Items();
    if (items == old) return;
    // A history update moves one entry to the top (the last one dropping
    // out) or swaps two, at every finish and again when the saved file is
    // read back: only what moved is edited, the list is not rebuilt.
    const qsizetype n = old.size();
    if (n > 0 && items.size() == n && items.mid(1) == old.mid(0, n - 1)) {
        combo_->removeItem(static_cast<int>(n - 1));
        combo_->insertItem(0, items[0]);
    } else if (items.size() == n) {
        for (qsizetype i = 0; i < n; ++i)
            if (items[i] != old[i]) combo_->setItemText(static_cast<int>(i), items[i]);
    } else {
        combo_->clear();
        combo_->addItems(items);
    }
    if (combo_->currentText() != current) combo_->setEditText(current);
}

bool TComboBox::SaveItemsToFile(const QString& path) const {
    // A full disk or a second process never leaves a truncated list behind.
    const QByteArray data = EncodeListFile(Items());
    return ReplaceFileDurably(QFile::encodeName(path).toStdString(),
                              std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}

bool TComboBox::LoadItemsFromFile(const QString& path) {
    std::string bytes;
    if (ReadRegularFile(QFile::encodeName(path).toStdString(), &bytes) != 0) return false;
    SetItems(DecodeListFile(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))));
    return true;
}
