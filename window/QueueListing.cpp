/*
 * Keeps a text of the waiting jobs' URLs in step with the list, changing only its two ends where
 * it can. Follow asks DroppedFront how many leading lines went, cuts them off and appends the jobs
 * that came after the last known line. When no such match is found, or a line would break in the
 * view, Rebuild makes everything anew and the caller gets no edit. The line records and the text
 * change together, since the stored lengths tell how much text to cut.
 */
#include "window/QueueListing.h"

#include <algorithm>

#include "downloads/DownloadList.h"
#include "ui/TextCodec.h"

namespace {

// A dispatch takes one job, several passes a few; beyond that a listing
// built anew costs no more than the search.
constexpr std::size_t kMostDropped = 16;

// A line the view would break in two cannot be edited line by line.
bool OneViewLine(const QString& line) {
    for (const QChar c : line)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::ParagraphSeparator ||
            c == QChar::LineSeparator)
            return false;
    return true;
}

}  // namespace

// Tries the smallest drop first. With lines A, B, C and waiting jobs B, C, D, a drop of 0 fails on
// A against B, and a drop of 1 matches B and C.
std::optional<std::size_t> TQueueListing::DroppedFront(const TDownloadList& list) const {
    const std::size_t waiting = list.WaitingCount();
    const std::size_t most = std::min(lines_.size(), kMostDropped);
    for (std::size_t dropped = 0; dropped <= most; ++dropped) {
        const std::size_t kept = lines_.size() - dropped;
        // More lines than waiting jobs cannot match, and skipping them keeps the index below
        // within the list.
        if (kept > waiting) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < kept; ++i) {
            const Line& line = lines_[dropped + i];
            same = line.id == list.WaitingId(i) && line.url == list.WaitingJob(i).url;
        }
        if (same) return dropped;
    }
    return std::nullopt;
}

std::optional<TListingEdit> TQueueListing::Follow(const TDownloadList& list) {
    const std::optional<std::size_t> dropped = editable_ ? DroppedFront(list) : std::nullopt;
    if (!dropped) {
        Rebuild(list);
        return std::nullopt;
    }
    TListingEdit edit;
    edit.dropped = static_cast<int>(*dropped);
    qsizetype droppedLength = 0;
    // Summed before the erase, which takes the lengths away with the lines.
    for (std::size_t i = 0; i < *dropped; ++i) droppedLength += lines_[i].length;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(*dropped));
    text_.remove(0, droppedLength);
    for (std::size_t i = lines_.size(); i < list.WaitingCount(); ++i) {
        const std::string& url = list.WaitingJob(i).url;
        const QString line = From8Bit(url);
        if (!OneViewLine(line)) {
            // The front is already cut and some lines may be added; the rebuild replaces this
            // half-made state, and the edit is discarded.
            Rebuild(list);
            return std::nullopt;
        }
        edit.added << line;
        text_ += line;
        text_ += QStringLiteral("\r\n");
        lines_.push_back({list.WaitingId(i), url, line.size() + 2});
    }
    return edit;
}

void TQueueListing::Rebuild(const TDownloadList& list) {
    lines_.clear();
    text_.clear();
    editable_ = true;
    for (std::size_t i = 0; i < list.WaitingCount(); ++i) {
        const std::string& url = list.WaitingJob(i).url;
        QString line = From8Bit(url);
        // One breaking line makes the whole listing uneditable until a rebuild finds none.
        editable_ = editable_ && OneViewLine(line);
        line += QStringLiteral("\r\n");
        text_ += line;
        lines_.push_back({list.WaitingId(i), url, line.size()});
    }
}
