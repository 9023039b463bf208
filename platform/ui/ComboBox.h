#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QComboBox;
class QWidget;

// An editable text with a drop-down list. The text (the edit part) and the
// item list are separate: changing one never changes the other.
class TComboBox {
public:
    explicit TComboBox(QWidget* parent);

    QString Text() const;
    void SetText(const QString& text);

    int ItemCount() const;
    QString Item(int index) const;
    // Replaces entry `index` (0 <= index < ItemCount()).
    void PutItem(int index, const QString& text);
    QStringList Items() const;
    void SetItems(const QStringList& items);

    // Writes the whole list to `path`, replacing the file, in the form of
    // ui/ListFileFormat.h (UTF-8, one entry per line). False when the file
    // could not be written.
    bool SaveItemsToFile(const QString& path) const;
    // Replaces the whole list by the lines of `path`; the list reads back
    // exactly as SaveItemsToFile wrote it. False (list unchanged) when the
    // file cannot be read or is not a regular file (a FIFO is never waited on).
    bool LoadItemsFromFile(const QString& path);

    // Runs when the user presses Enter (or the keypad's Enter) in the edit
    // part; the list stays as it is.
    std::function<void()> OnEnter;

    QComboBox* widget() const { return combo_; }

private:
    QComboBox* combo_;  // owned by its Qt parent
};
