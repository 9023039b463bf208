#pragma once
#include <QString>
#include <QStringList>

class QPlainTextEdit;
class QWidget;

// A multi-line text view with both scroll bars and no line wrapping.
class TMemo {
public:
    explicit TMemo(QWidget* parent);
    // Appends one line at the end.
    void AppendLine(const QString& line);
    // Replaces the whole text.
    void SetText(const QString& text);
    QString Text() const;
    // The text split into lines.
    QStringList Lines() const;
    QPlainTextEdit* widget() const { return edit_; }

private:
    QPlainTextEdit* edit_;  // owned by its Qt parent
};
