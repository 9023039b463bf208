#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "handoff/JobRecord.h"

// What the queue journal's file holds, so that a change of the queue is
// written as lines at its end wherever that says the same: a job taken in
// is its record, and (in a long queue) a job that left it is an end line,
// instead of the whole queue written anew at every finish. A short queue
// is written whole, as the lowest version its jobs need. Pure: it builds
// bytes; the caller writes them (ReplaceOrExtendFileDurably appends when
// they extend what it wrote last).
class TJournalTail {
public:
    struct Entry {
        JobTexts job;
        std::string key;  // the partial file's name key, or empty
        bool paused = false;
    };

    // The journal's bytes for the queue `next`: what was written last with
    // lines added, or a whole journal when that is shorter or the file has
    // grown past twice what its jobs take.
    std::string Next(const std::vector<Entry>& next) const;
    // `bytes` (from Next(next)) are on disk now.
    void Written(std::string bytes, const std::vector<Entry>& next);
    // What the file holds is not known (a write failed): the next is whole.
    void Forget();

    // From this size on a whole journal is written as version 5, so that
    // the next job to leave costs an end line.
    static constexpr std::size_t kEndsFrom = 16 * 1024;

private:
    static std::string Whole(const std::vector<Entry>& next);

    std::string bytes_;
    std::vector<Entry> live_;
};
