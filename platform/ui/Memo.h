#pragma once
#include <QString>
#include <QStringList>

class QPlainTextEdit;
class QWidget;

// A multi-line text view with both scroll bars and no line wrapping.
class TMemo {
public:
    explicit TMemo(QWidget* parent);
    // Appends one line at the end. The view keeps showing the newest line
    // unless the user has scrolled away from it; a resize of the window is
    // no such scroll.
    void AppendLine(const QString& line);

    // Between BeginUpdate and EndUpdate (nested pairs allowed) the view does
    // not repaint, however many lines come and whatever events run; the
    // outermost EndUpdate repaints once and shows the newest line if the
    // view followed it at BeginUpdate.
    void BeginUpdate();
    void EndUpdate();
    // Replaces the whole text.
    void SetText(const QString& text);
    QString Text() const;
    // The text split into lines.
    QStringList Lines() const;
    QPlainTextEdit* widget() const { return edit_; }

private:
    void ShowNewest();

    QPlainTextEdit* edit_;  // owned by its Qt parent
    // The view follows the newest line: true while the last move of the
    // scroll position (by the user or by a follow) left it at the end. A
    // change of the range alone (lines added, the window resized) moves
    // nothing, so it never ends the following.
    bool following_ = true;
    int updateDepth_ = 0;
    bool followAfterUpdate_ = false;
};
