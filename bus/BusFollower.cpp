/*
 * Finds what changed in a download list between one look and the next. Look and Seed both run
 * Compare, which keeps one entry per id in seen_ and stamps it with the number of the current
 * look; a whole look then drops the entries with an older stamp. Seed does the same silently, so a
 * later Look has something to compare with.
 */
#include "bus/BusFollower.h"

#include <cstring>

#include "downloads/Download.h"

BusChanges TBusFollower::Look(std::span<const TDownload* const> rows, bool whole, std::int64_t nowMs) {
    return Compare(rows, whole, nowMs, true);
}

void TBusFollower::Seed(std::span<const TDownload* const> rows) {
    Compare(rows, true, 0, false);
}

BusChanges TBusFollower::Compare(std::span<const TDownload* const> rows, bool whole, std::int64_t nowMs,
                                 bool tell) {
    BusChanges changes;
    ++look_;
    for (const TDownload* download : rows) {
        const char* state = BusStateWord(*download);
        auto [at, fresh] = seen_.try_emplace(download->id);
        Seen& seen = at->second;
        seen.look = look_;
        // The words are compared by their text: equal literals need not
        // share one address.
        if (fresh || std::strcmp(seen.state, state) != 0) {
            seen.state = state;
            if (tell) changes.states.push_back(ReadBusRow(*download));
        }
        if (!BusRowRunning(*download)) continue;
        const std::uint64_t bytes = download->Counters().bodyBytes;
        if (bytes == seen.toldBytes) continue;
        // Bytes told at 1000 ms and moved at 1300 are skipped with toldBytes left as it was, so a
        // look at 1500 still finds the difference.
        if (seen.told && nowMs - seen.toldAt < kProgressEveryMs) continue;
        seen.toldBytes = bytes;
        seen.toldAt = nowMs;
        seen.told = true;
        if (tell) changes.progress.push_back(ReadBusRow(*download));
    }
    if (!whole) return changes;
    for (auto at = seen_.begin(); at != seen_.end();) {
        if (at->second.look == look_) {
            ++at;
            continue;
        }
        if (tell) {
            BusRow gone;
            gone.id = at->first;
            gone.state = kBusRemovedWord;
            changes.states.push_back(gone);
        }
        at = seen_.erase(at);
    }
    return changes;
}
