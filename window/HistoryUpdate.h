#pragma once
#include <QString>
#include <QStringList>

// The search and the shift look at no more entries than this; entries
// beyond it (only a file written by other means has them) stay put.
constexpr qsizetype kHistorySearchBound = 100;

// The URL history's update when a download or the window's close saves it:
// the current text `current` is searched among the first entries (exact,
// case-sensitive). Found at k: entries k and 0 change places. Not found:
// the searched entries move down by one, the last of them drops out and
// `current` becomes entry 0, so the list keeps its length. An empty list
// becomes the one entry `current`.
void UpdateHistory(QStringList& history, const QString& current);
