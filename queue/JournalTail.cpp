#include "queue/JournalTail.h"

#include "queue/QueueJournal.h"

namespace {

bool Same(const JobTexts& a, const JobTexts& b) {
    return a.url == b.url && a.referer == b.referer && a.outFile == b.outFile && a.outFolder == b.outFolder &&
           a.cookie == b.cookie && a.comment == b.comment && a.nameHint == b.nameHint && a.checksum == b.checksum;
}

bool Same(const TJournalTail::Entry& a, const TJournalTail::Entry& b) {
    return a.paused == b.paused && a.key == b.key && Same(a.job, b.job);
}

// About the bytes of a job's record: its texts and the line of lengths.
std::size_t RoughRecordSize(const TJournalTail::Entry& entry) {
    const JobTexts& j = entry.job;
    constexpr std::size_t kLine = 32;
    return kLine + j.url.size() + j.referer.size() + j.outFile.size() + j.outFolder.size() + j.cookie.size() +
           j.comment.size() + j.nameHint.size() + j.checksum.size() + entry.key.size() + (entry.paused ? 6 : 0);
}

void Split(const std::vector<TJournalTail::Entry>& entries, std::vector<JobTexts>* jobs,
           std::vector<std::string>* keys, std::vector<bool>* paused) {
    for (const auto& entry : entries) {
        jobs->push_back(entry.job);
        keys->push_back(entry.key);
        paused->push_back(entry.paused);
    }
}

}  // namespace

std::string TJournalTail::Whole(const std::vector<Entry>& next) {
    std::vector<JobTexts> jobs;
    std::vector<std::string> keys;
    std::vector<bool> paused;
    Split(next, &jobs, &keys, &paused);
    std::string whole = EncodeQueueJournal(jobs, keys, paused);
    if (whole.size() < kEndsFrom) return whole;
    std::string withEnds = JournalHeaderWithEnds();
    for (const Entry& entry : next) withEnds += EncodeJournalRecordWithEnds(entry.job, entry.key, entry.paused);
    return withEnds;
}

std::string TJournalTail::Next(const std::vector<Entry>& next) const {
    if (bytes_.empty()) return Whole(next);
    // The jobs that left, in order, and where the jobs that came begin:
    // whatever of `next` follows the last written in their order.
    std::vector<std::size_t> ends;
    std::size_t kept = 0;  // of `next`, matched so far
    std::size_t place = 0;  // the place the next written job has now, ends applied
    for (const Entry& written : live_) {
        if (kept < next.size() && Same(written, next[kept])) {
            ++kept;
            ++place;
        } else {
            ends.push_back(place);
        }
    }
    const bool withEnds = JournalHasEnds(bytes_);
    if (!ends.empty() && !withEnds) return Whole(next);
    std::string tail;
    for (std::size_t end : ends) tail += EncodeJournalEnd(end);
    for (std::size_t i = kept; i < next.size(); ++i) {
        if (!JournalRecordFits(bytes_, next[i].job, next[i].key, next[i].paused)) return Whole(next);
        tail += EncodeJournalRecordLike(bytes_, next[i].job, next[i].key, next[i].paused);
    }
    if (withEnds && !ends.empty()) {
        // Dead records are dropped once they would be as many bytes as the live ones.
        std::size_t live = 0;
        for (const Entry& entry : next) live += RoughRecordSize(entry);
        if (bytes_.size() + tail.size() > 2 * live + kEndsFrom) return Whole(next);
    }
    return bytes_ + tail;
}

void TJournalTail::Written(std::string bytes, const std::vector<Entry>& next) {
    bytes_ = std::move(bytes);
    live_ = next;
}

void TJournalTail::Forget() {
    bytes_.clear();
    live_.clear();
}
