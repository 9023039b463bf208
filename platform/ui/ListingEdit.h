#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// How a listing of lines, each ended by "\r\n" (the queue listing), became
// another: its first `dropped` lines went, then `added` came at its end.
struct TListingEdit {
    int dropped = 0;
    QStringList added;
};

// The edit that turns `from` into `to`, when both are such listings and
// `to` is `from` without some of its first lines and with more at its end;
// empty otherwise (any other change, or a text with a line break of
// another kind, which a view would split differently).
std::optional<TListingEdit> ListingEditBetween(const QString& from, const QString& to);
