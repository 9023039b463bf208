#include "ui/Memo.h"

#include "ui/ListingEdit.h"
#include "ui/SteadyScrollBar.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

TMemo::TMemo(QWidget* parent) : edit_(new QPlainTextEdit(parent)) {
    // Lines come in batches many times a second: a bar that looks the same
    // after a batch is not painted again.
    edit_->setVerticalScrollBar(bars_[0] = new TSteadyScrollBar(Qt::Vertical));
    edit_->setHorizontalScrollBar(bars_[1] = new TSteadyScrollBar(Qt::Horizontal));
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Both bars are always shown: the view's layout after each change of a
    // range (which marks the bars for a paint however they look) has
    // nothing to show or hide.
    for (TSteadyScrollBar* b : bars_) QObject::disconnect(b, &QAbstractSlider::rangeChanged, edit_, nullptr);
    QScrollBar* bar = edit_->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::valueChanged, edit_,
                     [this, bar](int value) { following_ = value >= bar->maximum(); });
    // Any edit (an append, the user's typing) ends the sameness with the last SetText.
    QObject::connect(edit_->document(), &QTextDocument::contentsChanged, edit_, [this] { textSet_ = false; });
}

void TMemo::AppendLine(const QString& line) {
    if (updateDepth_ > 0) {
        held_ << line;
        lineInUpdate_ = true;
        return;
    }
    const bool follow = following_;
    HoldBars();
    AddHeld();
    edit_->appendPlainText(line);
    Trim();
    if (follow) ShowNewest();
    ReleaseBars();
}

void TMemo::HoldBars() const {
    for (TSteadyScrollBar* bar : bars_) bar->HoldPaint();
}

void TMemo::ReleaseBars() const {
    for (TSteadyScrollBar* bar : bars_) bar->ReleasePaint();
}

void TMemo::BeginUpdate() {
    if (updateDepth_++ > 0) return;
    followAfterUpdate_ = following_;
}

void TMemo::EndUpdate() {
    if (updateDepth_ == 0 || --updateDepth_ > 0) return;
    if (!suspended_ && !held_.isEmpty() && deferring_ && deferring_()) {
        lineInUpdate_ = false;
        return;
    }
    HoldBars();
    AddHeld();
    if (suspended_) {
        suspended_ = false;
        edit_->setUpdatesEnabled(true);
    }
    if (lineInUpdate_ && followAfterUpdate_) ShowNewest();
    lineInUpdate_ = false;
    ReleaseBars();
}

void TMemo::Flush() {
    if (updateDepth_ > 0 || held_.isEmpty()) return;
    const bool follow = following_;
    HoldBars();
    AddHeld();
    if (follow) ShowNewest();
    ReleaseBars();
}

void TMemo::AddHeld() const {
    if (held_.isEmpty()) return;
    // Held lines leave the document as it was, so the view has nothing to
    // paint; a read within the update puts them in, and the view's
    // painting then waits for the update's end (turning it back on paints
    // the whole view, which the lines' own edit does not).
    if (updateDepth_ > 0 && !suspended_) {
        edit_->setUpdatesEnabled(false);
        suspended_ = true;
    }
    QTextDocument* doc = edit_->document();
    QTextCursor cursor(doc);
    // One edit: the layout and the scroll range change once for the batch.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (const QString& line : held_) {
        // As appendPlainText does: an empty document takes the line as its first.
        if (!doc->isEmpty()) cursor.insertBlock();
        cursor.insertText(line);
    }
    cursor.endEditBlock();
    held_.clear();
    Trim();
}

void TMemo::Trim() const {
    QTextDocument* doc = edit_->document();
    const int excess = maxLines_ > 0 ? doc->blockCount() - maxLines_ : 0;
    if (excess <= 0) return;
    // Lines 1 to `excess`, each with the line break after it.
    QTextCursor cursor(doc->findBlockByNumber(1));
    cursor.setPosition(doc->findBlockByNumber(1 + excess).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TMemo::SetMaxLines(int lines) {
    // Room for the first line and at least one new one.
    maxLines_ = lines <= 0 ? 0 : std::max(lines, 2);
    // Every edit would stay in the undo history, the dropped lines with
    // it: a bounded log keeps none, or its memory grows with every line.
    if (maxLines_ > 0) edit_->setUndoRedoEnabled(false);
    AddHeld();
    Trim();
}

int TMemo::LineCount() const {
    AddHeld();
    return edit_->document()->blockCount();
}

void TMemo::ShowNewest() {
    QScrollBar* bar = edit_->verticalScrollBar();
    bar->setValue(bar->maximum());
    following_ = true;
}

void TMemo::SetText(const QString& text) {
    held_.clear();
    // The same text again, untouched since: a new layout would change nothing.
    if (textSet_ && text == lastSet_) return;
    const auto edit = textSet_ ? ListingEditBetween(lastSet_, text) : std::nullopt;
    if (edit)
        EditListing(*edit);
    else
        edit_->setPlainText(text);
    Trim();
    lastSet_ = text;
    textSet_ = true;
}

void TMemo::SetListing(const QString& from, const QString& text, const TListingEdit& edit) {
    if (!textSet_ || from != lastSet_) {
        SetText(text);
        return;
    }
    held_.clear();
    if (edit.dropped > 0 || !edit.added.isEmpty()) EditListing(edit);
    Trim();
    lastSet_ = text;
    textSet_ = true;
}

void TMemo::EditListing(const TListingEdit& edit) {
    // The document holds the listing's lines and an empty last line, as
    // setPlainText made it; only the lines that changed are laid out.
    QTextDocument* doc = edit_->document();
    // Nothing here is the user's to undo, and the stack would grow.
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    if (edit.dropped > 0) {
        cursor.setPosition(doc->findBlockByNumber(edit.dropped).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    for (const QString& line : edit.added) {
        cursor.insertText(line);
        cursor.insertBlock();
    }
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(undo);
}

QString TMemo::Text() const {
    AddHeld();
    return edit_->toPlainText();
}

QStringList TMemo::Lines() const {
    return Text().split(QLatin1Char('\n'));
}
