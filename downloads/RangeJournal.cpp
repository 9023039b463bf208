/*
 * Turns each sync report into a resume record, updating the state and writing under one lock so
 * that an older map cannot overwrite a newer one. In segments, LaneStarts must precede a lane's
 * syncs.
 */
#include "downloads/RangeJournal.h"

#include "storage/PartialFile.h"

TRangeJournal::TRangeJournal(std::shared_ptr<TPartialFile> partial, std::string url)
    : partial_(std::move(partial)), url_(std::move(url)) {}

void TRangeJournal::Synced(int lane, std::uint64_t bytes, std::uint64_t length, const std::string& validator) {
    std::lock_guard<std::mutex> g(lock_);
    if (!segmented_) {
        // A sync of another lane after the segments ended has nothing to add.
        if (lane != 0) return;
        firstSynced_ = bytes;
        partial_->WriteRecord(TResumeRecord{url_, validator, length, bytes});
        return;
    }
    // Without LaneStarts, operator[] would start the lane at 0 and claim bytes it never fetched.
    synced_.Add(laneFrom_[lane], bytes);
    TResumeRecord record{url_, validator, length, synced_.PrefixEnd()};
    record.ranges = synced_;
    partial_->WriteRecord(record);
}

void TRangeJournal::BeginSegments(const TRangeSet& onDisk) {
    std::lock_guard<std::mutex> g(lock_);
    segmented_ = true;
    synced_ = onDisk;
    // The first connection may have synced further than `onDisk` says.
    synced_.Add(0, firstSynced_);
    laneFrom_[0] = 0;
}

void TRangeJournal::LaneStarts(int lane, std::uint64_t from) {
    std::lock_guard<std::mutex> g(lock_);
    laneFrom_[lane] = from;
}

void TRangeJournal::EndSegments() {
    std::lock_guard<std::mutex> g(lock_);
    segmented_ = false;
    synced_.Clear();
    laneFrom_.clear();
    // Otherwise a later BeginSegments would add the old prefix again.
    firstSynced_ = 0;
}

TRangeSet TRangeJournal::Synced() const {
    std::lock_guard<std::mutex> g(lock_);
    return synced_;
}
