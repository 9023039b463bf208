/*
 * Wraps a Qt label as a caption; the wrapper keeps no text of its own.
 */
#pragma once
#include <QString>

class QLabel;
class QWidget;

class TLabel {
public:
    TLabel(QWidget* parent, const QString& caption);
    QString Caption() const;
    void SetCaption(const QString& caption);
    QLabel* widget() const { return label_; }

private:
    QLabel* label_;  // owned by its Qt parent
};
