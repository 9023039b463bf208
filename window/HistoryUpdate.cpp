#include "window/HistoryUpdate.h"

#include <algorithm>

#include "ui/TextCodec.h"

void UpdateHistory(QStringList& history, const QString& current) {
    if (history.isEmpty()) {
        history << current;
        return;
    }
    const qsizetype n = std::min(history.size(), kHistorySearchBound);
    for (qsizetype k = 0; k < n; ++k) {
        if (history[k] != current) continue;
        const QString found = history[k];
        history[k] = history[0];
        // Entry 0 takes the found text through the 8-bit form, as every
        // text handed to the files does.
        history[0] = From8Bit(To8Bit(found));
        return;
    }
    for (qsizetype j = n - 1; j >= 1; --j) history[j] = history[j - 1];
    history[0] = current;
}
