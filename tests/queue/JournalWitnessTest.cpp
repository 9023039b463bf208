// A client whose server died after its post counts the job as handed over
// only when the journal cannot have come to be without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <vector>

#include "queue/JournalWitness.h"
#include "queue/QueueJournal.h"
#include "support/ProcessRunner.h"

namespace {

const JobTexts kMine{"http://127.0.0.1/mine.bin", "", "", "/dl"};
const JobTexts kOther{"http://127.0.0.1/other.bin", "", "", "/dl"};
const JobTexts kThird{"http://127.0.0.1/third.bin"};
// The same URL and folder as mine, but another name: another job.
const JobTexts kNamedOtherwise{"http://127.0.0.1/mine.bin", "", "named.bin", "/dl"};

struct GainCase {
    const char* name;
    std::vector<JobTexts> before, after;
    bool gained;
};

void PrintTo(const GainCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(JournalGain, OnlyAJournalThatMustHoldThisIntakeCounts) {
    const GainCase& c = GetParam();
    EXPECT_EQ(JournalGainedJob(c.before, c.after, kMine), c.gained);
}

INSTANTIATE_TEST_SUITE_P(
    Journals, JournalGain,
    ::testing::Values(
        GainCase{"AppendedToAnEmptyJournal", {}, {kMine}, true},
        GainCase{"AppendedBehindOthers", {kOther, kThird}, {kOther, kThird, kMine}, true},
        GainCase{"AppendedWhileTheRunningOneEnded", {kOther, kThird}, {kThird, kMine}, true},
        GainCase{"AppendedWhileEveryOtherEnded", {kOther, kThird}, {kMine}, true},
        // Several at once: the second one dispatched may end first.
        GainCase{"AppendedWhileOneBehindTheFirstEnded", {kOther, kThird, kNamedOtherwise},
                 {kOther, kNamedOtherwise, kMine}, true},
        GainCase{"NotWrittenWhileOneBehindTheFirstEnded", {kOther, kThird, kMine}, {kOther, kMine}, false},
        GainCase{"NotWritten", {kOther}, {kOther}, false},
        GainCase{"NotWrittenAndTheRunningOneEnded", {kOther, kThird}, {kThird}, false},
        GainCase{"EmptyAndStillEmpty", {}, {}, false},
        // Identical jobs posted on purpose: the one already queued is not ours.
        GainCase{"AnIdenticalJobWaitsAndNothingWasWritten", {kOther, kMine}, {kOther, kMine}, false},
        GainCase{"AnIdenticalJobWaitsAndOursWasAppended", {kOther, kMine}, {kOther, kMine, kMine}, true},
        // Only identical jobs left: an end at the front and our append look
        // alike, so the job is posted again rather than risked.
        GainCase{"OnlyIdenticalJobsCannotBeTold", {kMine}, {kMine}, false},
        GainCase{"AnotherTextDiffers", {kOther}, {kOther, kNamedOtherwise}, false},
        GainCase{"ChangedInTheMiddle", {kOther, kThird}, {kThird, kOther, kMine}, false},
        GainCase{"AppendedBehindAStranger", {kOther}, {kOther, kThird, kMine}, false}),
    [](const auto& info) { return std::string(info.param.name); });

class JournalWitnessOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        dir = MakeTempDir("hopvane-witness");
        journal = dir + "/hopvane.queue";
    }
    void TearDown() override { RemoveTree(dir); }
    // Replaces the journal by a rename, as the server does.
    void Replace(const std::vector<JobTexts>& jobs) {
        std::ofstream(journal + ".new", std::ios::binary) << EncodeQueueJournal(jobs);
        std::filesystem::rename(journal + ".new", journal);
    }

    std::string dir;
    std::string journal;
};

TEST_F(JournalWitnessOnDisk, ReadsTheJournalAsItStoodAtThePostAfterARenameReplacedIt) {
    Replace({kOther});
    JournalWitness witness(journal);
    witness.BeforePost();
    Replace({kOther, kMine});
    EXPECT_TRUE(witness.GainedJob(kMine));
}

// The server's intake appends the job's record to the journal it wrote
// last, in the same file the witness holds open.
TEST_F(JournalWitnessOnDisk, ReadsTheJournalAsItStoodAtThePostAfterTheIntakeAppendedToIt) {
    ASSERT_TRUE(WriteQueueJournal(journal, {kOther}));
    JournalWitness witness(journal);
    witness.BeforePost();
    ASSERT_TRUE(WriteQueueJournal(journal, {kOther, kMine}));
    EXPECT_TRUE(witness.GainedJob(kMine));
}

TEST_F(JournalWitnessOnDisk, AJournalThatDidNotChangeHoldsNoIntake) {
    Replace({kOther, kMine});
    JournalWitness witness(journal);
    witness.BeforePost();
    EXPECT_FALSE(witness.GainedJob(kMine));
}

TEST_F(JournalWitnessOnDisk, AJournalMadeAfterThePostFromNothing) {
    JournalWitness witness(journal);
    witness.BeforePost();
    Replace({kMine});
    EXPECT_TRUE(witness.GainedJob(kMine));
    // Never asked before a post: nothing is known.
    JournalWitness unasked(journal);
    EXPECT_FALSE(unasked.GainedJob(kMine));
}

}  // namespace
