// The follower behind the bus's signals: every change of a row's state
// word told once, rows that left the list told as removed, and progress
// told only when the bytes moved and at most twice a second.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bus/BusFollower.h"
#include "downloads/Download.h"
#include "downloads/SequencerState.h"
#include "worker/TransferRecord.h"

namespace {

class BusFollowerTest : public ::testing::Test {
protected:
    TDownload& Add(std::uint64_t id) {
        downloads_.push_back(std::make_unique<TDownload>());
        TDownload& d = *downloads_.back();
        d.id = id;
        d.keeping = TDownload::Keeping::Waiting;
        return d;
    }
    static void Run(TDownload& d, std::uint64_t bytes) {
        d.keeping = TDownload::Keeping::Running;
        d.begun = true;
        d.seqState = SEQ_WATCH_DATA;
        d.dataWatch.posted = STEP_DOWNLOAD_DATA_FIRST;
        d.Record().contentLength.store(1000);
        d.Record().lastByte.store(bytes);
    }
    std::vector<const TDownload*> Rows() const {
        std::vector<const TDownload*> rows;
        for (const auto& d : downloads_) rows.push_back(d.get());
        return rows;
    }
    static std::vector<std::string> States(const BusChanges& changes) {
        std::vector<std::string> states;
        for (const BusRow& row : changes.states) states.push_back(std::to_string(row.id) + " " + row.state);
        return states;
    }

    std::vector<std::unique_ptr<TDownload>> downloads_;
    TBusFollower follower_;
};

TEST_F(BusFollowerTest, TellsEachRowThatCameOrChangedOnceAndNothingWhileAllStands) {
    Add(1);
    follower_.Seed(Rows());
    // What stood at the start is nobody's news.
    EXPECT_TRUE(follower_.Look(Rows(), true, 1000).states.empty());
    Add(2);
    EXPECT_EQ(States(follower_.Look(Rows(), true, 1100)), std::vector<std::string>{"2 waiting"});
    downloads_[0]->paused = true;
    EXPECT_EQ(States(follower_.Look(Rows(), true, 1200)), std::vector<std::string>{"1 paused"});
    EXPECT_TRUE(follower_.Look(Rows(), true, 1300).states.empty());
    downloads_[1]->outcome = TDownload::Outcome::Failed;
    downloads_[1]->endWords = "HTTP 404 Not Found";
    const BusChanges failed = follower_.Look(Rows(), false, 1400);
    ASSERT_EQ(failed.states.size(), 1u);
    EXPECT_EQ(failed.states[0].state, "failed");
    EXPECT_EQ(failed.states[0].reason, "HTTP 404 Not Found");
}

TEST_F(BusFollowerTest, ARowGoneFromTheWholeListIsToldAsRemovedAndOnlyThen) {
    Add(1);
    Add(2);
    follower_.Seed(Rows());
    downloads_.erase(downloads_.begin());
    // A look at some rows says nothing of the others.
    EXPECT_TRUE(follower_.Look(Rows(), false, 1000).states.empty());
    EXPECT_EQ(States(follower_.Look(Rows(), true, 1100)), std::vector<std::string>{"1 removed"});
    EXPECT_TRUE(follower_.Look(Rows(), true, 1200).states.empty());
    EXPECT_EQ(follower_.Followed(), 1u);
}

TEST_F(BusFollowerTest, ProgressIsToldWhenTheBytesMoveAtMostTwiceASecond) {
    TDownload& d = Add(1);
    follower_.Seed(Rows());
    Run(d, 100);
    BusChanges first = follower_.Look(Rows(), false, 10'000);
    EXPECT_EQ(States(first), std::vector<std::string>{"1 downloading"});
    ASSERT_EQ(first.progress.size(), 1u);
    EXPECT_EQ(first.progress[0].bytes, 100u);
    EXPECT_EQ(first.progress[0].total, 1000u);
    // Bytes moved, but too soon after the last.
    d.Record().lastByte.store(200);
    EXPECT_TRUE(follower_.Look(Rows(), false, 10'000 + TBusFollower::kProgressEveryMs - 1).progress.empty());
    const BusChanges later = follower_.Look(Rows(), false, 10'000 + TBusFollower::kProgressEveryMs);
    ASSERT_EQ(later.progress.size(), 1u);
    EXPECT_EQ(later.progress[0].bytes, 200u);
    // Time passes, the bytes stand: nothing to tell.
    EXPECT_TRUE(follower_.Look(Rows(), false, 20'000).progress.empty());
    // Ended: no progress, whatever the counters say.
    d.outcome = TDownload::Outcome::Finished;
    d.Record().lastByte.store(1000);
    const BusChanges ended = follower_.Look(Rows(), false, 30'000);
    EXPECT_TRUE(ended.progress.empty());
    EXPECT_EQ(States(ended), std::vector<std::string>{"1 finished"});
}

TEST_F(BusFollowerTest, EachDownloadHasItsOwnPace) {
    TDownload& a = Add(1);
    TDownload& b = Add(2);
    follower_.Seed(Rows());
    Run(a, 10);
    EXPECT_EQ(follower_.Look(Rows(), false, 5000).progress.size(), 1u);
    Run(b, 10);
    a.Record().lastByte.store(20);
    // b's first is told at once; a's second waits its half second.
    const BusChanges changes = follower_.Look(Rows(), false, 5100);
    ASSERT_EQ(changes.progress.size(), 1u);
    EXPECT_EQ(changes.progress[0].id, 2u);
}

}  // namespace
