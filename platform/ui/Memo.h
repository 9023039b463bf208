#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QPlainTextEdit;
class QWidget;
class TSteadyScrollBar;
struct TListingEdit;

// A multi-line text view with both scroll bars and no line wrapping.
class TMemo {
public:
    explicit TMemo(QWidget* parent);
    // Appends one line at the end. The view keeps showing the newest line
    // unless the user has scrolled away from it; a resize of the window is
    // no such scroll.
    void AppendLine(const QString& line);

    // Between BeginUpdate and EndUpdate (nested pairs allowed) the view does
    // not repaint, however many lines come and whatever events run: the
    // lines are held and the outermost EndUpdate adds them in one edit,
    // repaints once and shows the newest line if the view followed it at
    // BeginUpdate. A pair that got no line changes nothing.
    void BeginUpdate();
    void EndUpdate();

    // While `deferring` answers true (a window whose painting is held),
    // an update's end keeps its lines held instead of adding them: a burst
    // of short updates costs one edit of the document, at Flush. Reads and
    // a line appended outside an update put held lines in first, so nothing
    // reads or comes out of order; SetText replaces them with the rest.
    void SetDeferWhile(std::function<bool()> deferring) { deferring_ = std::move(deferring); }
    // Adds the held lines, following the newest line when the view follows.
    void Flush();

    // Keeps at most `lines` lines (0, the default: no bound; else at least
    // 2): the first line, which opens the log, and the newest ones after it.
    // A bounded view keeps no undo history.
    void SetMaxLines(int lines);
    // Lines held, the first one and those of an update included.
    int LineCount() const;

    // Replaces the whole text. A listing of "\r\n"-ended lines that only
    // lost lines at its start and gained some at its end since the last
    // SetText (the queue listing after a dispatch or an intake) is edited
    // in place, not laid out anew: the result is the same text.
    void SetText(const QString& text);
    // SetText(text) for a listing whose change is known: when the view
    // still holds `from` from the last SetText, `edit` (which turns `from`
    // into `text`) is made as it stands, without comparing the lines.
    void SetListing(const QString& from, const QString& text, const TListingEdit& edit);
    QString Text() const;
    // True while the view holds just what the last SetText put there.
    bool HoldsSetText() const { return textSet_; }
    // The text split into lines.
    QStringList Lines() const;
    QPlainTextEdit* widget() const { return edit_; }

private:
    void ShowNewest();
    void EditListing(const TListingEdit& edit);
    // Adds the lines held by an update to the document, in one edit.
    void AddHeld() const;
    // Removes the oldest lines after the first beyond the bound, in one edit.
    void Trim() const;
    // Around an edit and the follow after it: the bars are painted only
    // when they end up looking otherwise.
    void HoldBars() const;
    void ReleaseBars() const;

    QPlainTextEdit* edit_;  // owned by its Qt parent
    TSteadyScrollBar* bars_[2];  // vertical, horizontal; owned by edit_
    // The view follows the newest line: true while the last move of the
    // scroll position (by the user or by a follow) left it at the end. A
    // change of the range alone (lines added, the window resized) moves
    // nothing, so it never ends the following.
    bool following_ = true;
    int updateDepth_ = 0;
    bool followAfterUpdate_ = false;
    // This update has turned the view's painting off (a read put its lines
    // in before its end); a line came in this update.
    mutable bool suspended_ = false;
    bool lineInUpdate_ = false;
    int maxLines_ = 0;
    // Lines of the running update, not yet in the document; a read adds them.
    mutable QStringList held_;
    std::function<bool()> deferring_;
    // The text of the last SetText, while the document still holds just it.
    QString lastSet_;
    bool textSet_ = false;
};
