// The queue journal written as lines at its end: whatever the changes of
// the queue, the bytes read back are the queue; a long queue's finishes
// cost an end line each; a short queue's file is what it always was.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "queue/JournalTail.h"
#include "queue/QueueJournal.h"

namespace {

using Entry = TJournalTail::Entry;

Entry Job(int n, std::size_t padding = 0) {
    const std::string tag = std::to_string(n);
    return {{"http://127.0.0.1:8080/" + tag + ".bin", "", tag + ".out", "/data/" + std::string(padding, 'x'), "", "",
             ""},
            "",
            false};
}

// What a reader makes of the bytes: every job's URL and pause, in order.
std::vector<std::string> ReadBack(const std::string& bytes, bool* damaged = nullptr) {
    const JournalContents contents = DecodeQueueJournal(bytes);
    if (damaged) *damaged = contents.damaged;
    std::vector<std::string> read;
    for (std::size_t i = 0; i < contents.jobs.size(); ++i)
        read.push_back(contents.jobs[i].url + (contents.paused[i] ? " paused" : ""));
    return read;
}

std::vector<std::string> Expected(const std::vector<Entry>& entries) {
    std::vector<std::string> expected;
    for (const Entry& entry : entries) expected.push_back(entry.job.url + (entry.paused ? " paused" : ""));
    return expected;
}

// Writes `next` as a server does: the bytes Next gives, then Written.
std::string Write(TJournalTail& tail, const std::vector<Entry>& next) {
    const auto refs = TJournalTail::Refs(next);
    std::string bytes = tail.Next(refs);
    tail.Written(bytes, refs);
    return bytes;
}

// Enough jobs that their journal is past kEndsFrom.
std::vector<Entry> LongQueue() {
    std::vector<Entry> queue;
    for (int i = 0; i < 40; ++i) queue.push_back(Job(i, 500));
    return queue;
}

TEST(JournalTail, ShortQueueIsWrittenAsItAlwaysWas) {
    TJournalTail tail;
    std::vector<Entry> queue{Job(1), Job(2), Job(3)};
    EXPECT_EQ(Write(tail, queue), EncodeQueueJournal({queue[0].job, queue[1].job, queue[2].job}));
    queue.erase(queue.begin());
    EXPECT_EQ(Write(tail, queue), EncodeQueueJournal({queue[0].job, queue[1].job}));
    queue[1].paused = true;
    EXPECT_EQ(Write(tail, queue), EncodeQueueJournal({queue[0].job, queue[1].job}, {"", ""}, {false, true}));
}

TEST(JournalTail, JobTakenInExtendsTheFileByItsRecord) {
    TJournalTail tail;
    std::vector<Entry> queue{Job(1)};
    const std::string before = Write(tail, queue);
    queue.push_back(Job(2));
    const std::string after = Write(tail, queue);
    ASSERT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(ReadBack(after), Expected(queue));
}

TEST(JournalTail, LongQueueLosesItsFinishedJobsByAnEndLineEach) {
    TJournalTail tail;
    std::vector<Entry> queue = LongQueue();
    Write(tail, queue);
    // The first finish writes it whole once, in the version with end lines.
    queue.erase(queue.begin());
    const std::string whole = Write(tail, queue);
    ASSERT_TRUE(JournalHasEnds(whole));
    EXPECT_EQ(ReadBack(whole), Expected(queue));
    // From then on each finish is one line at the end.
    queue.erase(queue.begin());
    const std::string next = Write(tail, queue);
    EXPECT_EQ(next, whole + EncodeJournalEnd(0));
    // One in the middle, and a job taken in, in one write.
    queue.erase(queue.begin() + 5);
    queue.push_back(Job(100));
    const std::string mixed = Write(tail, queue);
    ASSERT_EQ(mixed.substr(0, next.size()), next);
    EXPECT_EQ(ReadBack(mixed), Expected(queue));
}

TEST(JournalTail, FileIsWrittenWholeOnceItsDeadRecordsOutweighTheLiveOnes) {
    TJournalTail tail;
    std::vector<Entry> queue = LongQueue();
    Write(tail, queue);
    std::size_t largest = 0;
    while (!queue.empty()) {
        queue.erase(queue.begin());
        const std::string bytes = Write(tail, queue);
        largest = std::max(largest, bytes.size());
        EXPECT_EQ(ReadBack(bytes), Expected(queue));
    }
    // An empty queue is an empty journal of the first version again.
    EXPECT_EQ(tail.Next(TJournalTail::Refs(queue)), EncodeQueueJournal({}));
    EXPECT_LE(largest, 2 * EncodeQueueJournal({LongQueue()[0].job}).size() * 40 + TJournalTail::kEndsFrom);
}

TEST(JournalTail, FailedWriteMakesTheNextOneWholeWithEveryJobOfTheQueue) {
    TJournalTail tail;
    std::vector<Entry> queue = LongQueue();
    Write(tail, queue);
    queue.erase(queue.begin());
    Write(tail, queue);
    // A finish whose write failed: the file holds what it held, or less.
    queue.erase(queue.begin());
    const auto refs = TJournalTail::Refs(queue);
    tail.Written(tail.Next(refs), refs, false);
    std::string bytes = tail.Next(refs);
    EXPECT_EQ(bytes.find("end "), std::string::npos);
    EXPECT_EQ(ReadBack(bytes), Expected(queue));
    // The intake's next job comes behind the queue the failed write was for.
    const Entry taken = Job(99);
    tail.WrittenWith(tail.NextWith(taken), taken, false);
    queue.push_back(taken);
    bytes = tail.NextWith(Job(100));
    queue.push_back(Job(100));
    EXPECT_EQ(ReadBack(bytes), Expected(queue));
}

// Every kind of change, at random, on a queue that grows long and short
// again: the bytes always read back as the queue, and the file never
// grows past twice its live records.
TEST(JournalTail, AnySequenceOfChangesReadsBackAsTheQueue) {
    std::mt19937 random(20261221);
    TJournalTail tail;
    std::vector<Entry> queue;
    int next = 0;
    for (int step = 0; step < 3000; ++step) {
        const unsigned what = random() % 10;
        const bool growing = (step / 500) % 2 == 0;
        std::string bytes;
        if (queue.empty() || what < (growing ? 5u : 2u)) {
            queue.push_back(Job(next++, random() % 400));
            // A job taken in by the intake: written at the cost of that job,
            // and now and then taken back by its client.
            if (random() % 2 == 0) {
                bytes = tail.NextWith(queue.back());
                tail.WrittenWith(bytes, queue.back());
                if (random() % 5 == 0) {
                    queue.pop_back();
                    bytes = tail.NextWithoutLast();
                    tail.WrittenWithoutLast(bytes);
                }
            }
        } else if (what < 8) {
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(random() % std::min<std::size_t>(queue.size(), 3)));
        } else if (what == 8) {
            queue[random() % queue.size()].paused ^= true;
        } else {
            // Moved to the top.
            const std::size_t from = random() % queue.size();
            Entry moved = queue[from];
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(from));
            queue.insert(queue.begin(), moved);
        }
        if (bytes.empty()) bytes = Write(tail, queue);
        bool damaged = true;
        ASSERT_EQ(ReadBack(bytes, &damaged), Expected(queue)) << "step " << step;
        ASSERT_FALSE(damaged) << "step " << step;
        std::size_t live = 0;
        for (const Entry& entry : queue) live += entry.job.url.size() + entry.job.outFile.size() + entry.job.outFolder.size() + 64;
        ASSERT_LE(bytes.size(), 2 * live + 2 * TJournalTail::kEndsFrom) << "step " << step;
    }
}

struct EndLineCase {
    const char* name;
    std::string line;
};

void PrintTo(const EndLineCase& c, std::ostream* os) {
    *os << c.name;
}

class UnsoundEndLine : public ::testing::TestWithParam<EndLineCase> {};

TEST_P(UnsoundEndLine, EndsTheSoundPartOfTheJournal) {
    const std::string sound = JournalHeaderWithEnds() + EncodeJournalRecordWithEnds(Job(1).job, "", false) +
                              EncodeJournalRecordWithEnds(Job(2).job, "", false);
    bool damaged = false;
    EXPECT_EQ(ReadBack(sound + GetParam().line + EncodeJournalEnd(0), &damaged),
              (std::vector<std::string>{Job(1).job.url, Job(2).job.url}));
    EXPECT_TRUE(damaged);
}

INSTANTIATE_TEST_SUITE_P(Lines, UnsoundEndLine,
                         ::testing::Values(EndLineCase{"IndexPastTheJobs", "end 2\n"},
                                           EndLineCase{"LeadingZero", "end 01\n"},
                                           EndLineCase{"NoIndex", "end \n"},
                                           EndLineCase{"Sign", "end -1\n"},
                                           EndLineCase{"NoLineEnd", "end 0"},
                                           EndLineCase{"TrailingText", "end 0 x\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JournalTail, EndLineInAnOlderVersionIsDamage) {
    const std::string v1 = EncodeQueueJournal({Job(1).job, Job(2).job});
    bool damaged = false;
    EXPECT_EQ(ReadBack(v1 + EncodeJournalEnd(0), &damaged), (std::vector<std::string>{Job(1).job.url, Job(2).job.url}));
    EXPECT_TRUE(damaged);
}

}  // namespace
