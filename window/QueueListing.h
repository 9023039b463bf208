#pragma once
#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "ui/ListingEdit.h"

class TDownloadList;

// The queue listing (Memo2's text): the URL of every waiting job, each
// line ended by "\r\n", first first. It follows the list's waiting jobs
// and knows how its text changed, so that neither the lines that stay nor
// the view's document are made anew when a dispatch takes the first job
// and an intake adds one at the end, with a thousand jobs waiting.
class TQueueListing {
public:
    // Brings the text to the jobs waiting in `list` now. Returns the edit
    // that turned the text before into the text now when the jobs only lost
    // some at the front and gained some at the end; nothing when the text
    // was built anew (a move, a removal within, a changed link).
    std::optional<TListingEdit> Follow(const TDownloadList& list);
    const QString& Text() const { return text_; }

private:
    // What one line stands for: the job and its URL, and the line's length
    // in the text (line end included).
    struct Line {
        std::uint64_t id;
        std::string url;
        qsizetype length;
    };
    // How many of the first lines went, when the rest begins the waiting
    // jobs in order; nothing otherwise.
    std::optional<std::size_t> DroppedFront(const TDownloadList& list) const;
    void Rebuild(const TDownloadList& list);

    std::deque<Line> lines_;
    QString text_;
    // No line of the text breaks in a view: it can be edited line by line.
    bool editable_ = true;
};
