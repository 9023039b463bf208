#pragma once
#include <QString>

class QLineEdit;
class QWidget;

// A one-line text field.
class TEdit {
public:
    explicit TEdit(QWidget* parent);
    QString Text() const;
    void SetText(const QString& text);
    QLineEdit* widget() const { return edit_; }

private:
    QLineEdit* edit_;  // owned by its Qt parent
};
