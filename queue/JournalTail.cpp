/*
 * Works out the bytes the journal file should hold next, from the bytes written last (bytes_) and
 * the jobs they stand for (live_). Next, NextWith and NextWithoutLast only compute; the caller
 * writes the result and reports it to the matching Written method, which brings both members up to
 * date. The two calls must get the same queue, since Written repeats the comparison made by Next.
 * An empty bytes_ means there is nothing to extend, and the next journal is then built whole.
 */
#include "queue/JournalTail.h"

#include <iterator>

#include "queue/QueueJournal.h"

namespace {

bool Same(const JobTexts& a, const JobTexts& b) {
    return a.url == b.url && a.referer == b.referer && a.outFile == b.outFile && a.outFolder == b.outFolder &&
           a.cookie == b.cookie && a.comment == b.comment && a.nameHint == b.nameHint && a.checksum == b.checksum;
}

bool Same(const TJournalTail::Entry& a, const TJournalTail::EntryRef& b) {
    return a.paused == b.paused && a.key == *b.key && Same(a.job, *b.job);
}

// About the bytes of a job's record: its texts and the line of lengths.
std::size_t RoughRecordSize(const TJournalTail::EntryRef& entry) {
    const JobTexts& j = *entry.job;
    // Stands in for the tag, the lengths and the line ends. The 6 further down is the length of
    // the word paused. Only the size comparison in Next uses the sum, so it need not be exact.
    constexpr std::size_t kLine = 32;
    return kLine + j.url.size() + j.referer.size() + j.outFile.size() + j.outFolder.size() + j.cookie.size() +
           j.comment.size() + j.nameHint.size() + j.checksum.size() + entry.key->size() + (entry.paused ? 6 : 0);
}

}  // namespace

std::vector<TJournalTail::EntryRef> TJournalTail::Refs(const std::vector<Entry>& entries) {
    std::vector<EntryRef> refs;
    refs.reserve(entries.size());
    for (const Entry& entry : entries) refs.push_back({&entry.job, &entry.key, entry.paused});
    return refs;
}

std::string TJournalTail::Whole(const std::vector<EntryRef>& next) {
    std::vector<JobTexts> jobs;
    std::vector<std::string> keys;
    std::vector<bool> paused;
    for (const EntryRef& entry : next) {
        jobs.push_back(*entry.job);
        keys.push_back(*entry.key);
        paused.push_back(entry.paused);
    }
    std::string whole = EncodeQueueJournal(jobs, keys, paused);
    // Below 16384 bytes the lowest version that can carry the jobs is kept. From there on the same
    // jobs are encoded again under the version 5 header, the one that admits end lines.
    if (whole.size() < kEndsFrom) return whole;
    std::string withEnds = JournalHeaderWithEnds();
    for (const EntryRef& entry : next) withEnds += EncodeJournalRecordWithEnds(*entry.job, *entry.key, entry.paused);
    return withEnds;
}

void TJournalTail::Match(const std::vector<EntryRef>& next, std::vector<std::size_t>* ends, std::size_t* kept) const {
    // Whatever of `next` follows the jobs written last in their order was
    // there; every other job written last has left; the rest of `next` came.
    *kept = 0;
    // Places count the jobs still present, not those in live_. With A B C D written and B D
    // wanted, A gives end 0, B is kept and moves the place to 1, C gives end 1 and D is kept.
    // Applied in that order, the ends leave B D.
    std::size_t place = 0;  // the place of the job looked at, the ends before it applied
    for (const Entry& written : live_) {
        if (*kept < next.size() && Same(written, next[*kept])) {
            ++*kept;
            ++place;
        } else {
            ends->push_back(place);
        }
    }
}

std::string TJournalTail::Next(const std::vector<EntryRef>& next) const {
    if (bytes_.empty()) return Whole(next);
    std::vector<std::size_t> ends;
    std::size_t kept = 0;
    Match(next, &ends, &kept);
    const bool withEnds = JournalHasEnds(bytes_);
    // An end line is read only under the version 5 header, so in other versions a departure means
    // a whole journal.
    if (!ends.empty() && !withEnds) return Whole(next);
    std::string tail;
    for (std::size_t end : ends) tail += EncodeJournalEnd(end);
    for (std::size_t i = kept; i < next.size(); ++i) {
        // The header already in the file fixes which fields a record has. A job with a key, state
        // or checksum it has no room for needs a new header, hence a whole journal.
        if (!JournalRecordFits(bytes_, *next[i].job, *next[i].key, next[i].paused)) return Whole(next);
        tail += EncodeJournalRecordLike(bytes_, *next[i].job, *next[i].key, next[i].paused);
    }
    if (withEnds && !ends.empty()) {
        // Dead records are dropped once they would be as many bytes as the live ones.
        std::size_t live = 0;
        for (const EntryRef& entry : next) live += RoughRecordSize(entry);
        // With live jobs of about 100000 bytes the file may reach 216384 bytes before it is
        // written anew. Only a departure leads here; added jobs alone never cause it.
        if (bytes_.size() + tail.size() > 2 * live + kEndsFrom) return Whole(next);
    }
    return bytes_ + tail;
}

void TJournalTail::Written(std::string bytes, const std::vector<EntryRef>& next, bool onDisk) {
    const bool extended = !bytes_.empty() && bytes.size() >= bytes_.size() && bytes.compare(0, bytes_.size(), bytes_) == 0;
    if (extended) {
        // Only the jobs that left go, only those that came are copied.
        std::vector<std::size_t> ends;
        std::size_t kept = 0;
        Match(next, &ends, &kept);
        for (std::size_t end : ends) live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(end));
        for (std::size_t i = kept; i < next.size(); ++i) live_.push_back({*next[i].job, *next[i].key, next[i].paused});
    } else {
        live_.clear();
        for (const EntryRef& entry : next) live_.push_back({*entry.job, *entry.key, entry.paused});
    }
    // After a failed write the empty string makes the next journal whole, while live_ already
    // holds the new queue.
    bytes_ = onDisk ? std::move(bytes) : std::string();
}

std::string TJournalTail::NextWith(const Entry& job) const {
    // The queue before the job is not compared: live_ is taken to be exactly what bytes_ encodes.
    if (!bytes_.empty() && JournalRecordFits(bytes_, job.job, job.key, job.paused))
        return bytes_ + EncodeJournalRecordLike(bytes_, job.job, job.key, job.paused);
    std::vector<EntryRef> next;
    for (const Entry& entry : live_) next.push_back({&entry.job, &entry.key, entry.paused});
    next.push_back({&job.job, &job.key, job.paused});
    return Whole(next);
}

void TJournalTail::WrittenWith(std::string bytes, Entry job, bool onDisk) {
    live_.push_back(std::move(job));
    bytes_ = onDisk ? std::move(bytes) : std::string();
}

std::string TJournalTail::NextWithoutLast() const {
    std::vector<Entry> next(live_.begin(), live_.end());
    if (!next.empty()) next.pop_back();
    return Next(Refs(next));
}

void TJournalTail::WrittenWithoutLast(std::string bytes, bool onDisk) {
    // The entries are copied because Written erases from or clears live_ while it still reads
    // through the references it was given.
    std::vector<Entry> next(live_.begin(), live_.end());
    if (!next.empty()) next.pop_back();
    Written(std::move(bytes), Refs(next), onDisk);
}
