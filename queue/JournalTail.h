#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "handoff/JobRecord.h"

// What the queue journal's file holds, so that a change of the queue is
// written as lines at its end wherever that says the same: a job taken in
// is its record, and (in a long queue) a job that left it is an end line,
// instead of the whole queue written anew at every finish. A short queue
// is written whole, as the lowest version its jobs need. Pure: it builds
// bytes; the caller writes them (ReplaceOrExtendFileDurably appends when
// they extend what it wrote last). Nothing here copies the queue's texts
// but those of jobs that came: a finish in a long queue costs no more than
// a look at each job.
class TJournalTail {
public:
    struct Entry {
        JobTexts job;
        std::string key;  // the partial file's name key, or empty
        bool paused = false;
    };
    // A job of the queue as its owner holds it; valid for the call only.
    struct EntryRef {
        const JobTexts* job;
        const std::string* key;
        bool paused;
    };
    static std::vector<EntryRef> Refs(const std::vector<Entry>& entries);

    // The journal's bytes for the queue `next`: what was written last with
    // lines added, or a whole journal when that is shorter or the file has
    // grown past twice what its jobs take.
    std::string Next(const std::vector<EntryRef>& next) const;
    // After the write of `bytes` (from Next(next)): on disk, or failed (the
    // file's bytes are unknown then, and the next write is whole; the
    // queue it stands for is `next` all the same).
    void Written(std::string bytes, const std::vector<EntryRef>& next, bool onDisk = true);
    // The same for the queue as written last with `job` behind it, at the
    // cost of that one job.
    std::string NextWith(const Entry& job) const;
    void WrittenWith(std::string bytes, Entry job, bool onDisk = true);
    // The same for the queue as written last less its last job (a job taken
    // back before the queue had it).
    std::string NextWithoutLast() const;
    void WrittenWithoutLast(std::string bytes, bool onDisk = true);

    // From this size on a whole journal is written as version 5, so that
    // the next job to leave costs an end line.
    static constexpr std::size_t kEndsFrom = 16 * 1024;

private:
    static std::string Whole(const std::vector<EntryRef>& next);
    // Where `next` differs from live_: the places (as they are once the
    // earlier ends are applied) of the jobs that left, and how many of
    // `next` were there before.
    void Match(const std::vector<EntryRef>& next, std::vector<std::size_t>* ends, std::size_t* kept) const;

    std::string bytes_;
    std::deque<Entry> live_;
};
