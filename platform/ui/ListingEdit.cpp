#include "ui/ListingEdit.h"

#include <algorithm>

namespace {

constexpr qsizetype kMostDropped = 16;

// The lines of a listing, or nothing when it is not one.
std::optional<QStringList> ListingLines(const QString& text) {
    if (text.isEmpty()) return QStringList();
    if (!text.endsWith(QLatin1String("\r\n"))) return std::nullopt;
    QStringList lines = text.split(QLatin1String("\r\n"));
    lines.removeLast();  // the empty text after the last line end
    for (const QString& line : lines) {
        // Each of these breaks a line in a view of its own accord.
        for (const QChar c : line)
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::ParagraphSeparator ||
                c == QChar::LineSeparator)
                return std::nullopt;
    }
    return lines;
}

}  // namespace

std::optional<TListingEdit> ListingEditBetween(const QString& from, const QString& to) {
    const auto a = ListingLines(from);
    const auto b = ListingLines(to);
    if (!a || !b) return std::nullopt;
    // A dispatch takes the first line, an intake adds one at the end; a pass
    // may do both, and several passes may have come in between.
    // A few at most: beyond that a fresh listing costs no more.
    const qsizetype most = std::min<qsizetype>(a->size(), kMostDropped);
    for (qsizetype dropped = 0; dropped <= most; ++dropped) {
        const qsizetype kept = a->size() - dropped;
        if (kept > b->size()) continue;
        bool same = true;
        for (qsizetype i = 0; same && i < kept; ++i) same = (*a)[dropped + i] == (*b)[i];
        if (!same) continue;
        TListingEdit edit;
        edit.dropped = static_cast<int>(dropped);
        edit.added = b->mid(kept);
        return edit;
    }
    return std::nullopt;
}
