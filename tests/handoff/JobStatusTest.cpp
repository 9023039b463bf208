// The records of the status folder: what the server writes is what the
// waiting client reads, whatever bytes a path or a reason holds, and a
// record that is not sound is never taken for one.
#include <gtest/gtest.h>

#include "handoff/JobStatus.h"

namespace {

struct RoundTripCase {
    const char* name;
    JobStatus status;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class JobStatusRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(JobStatusRoundTrip, ReadsBackWhatWasWritten) {
    const JobStatus& in = GetParam().status;
    const auto out = ParseJobStatus(FormatJobStatus(in));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->phase, in.phase);
    EXPECT_EQ(out->bytes, in.bytes);
    EXPECT_EQ(out->total, in.total);
    EXPECT_EQ(out->speed, in.speed);
    EXPECT_EQ(out->path, in.path);
    EXPECT_EQ(out->reason, in.reason);
}

// Values stand in the order phase, bytes, total, speed, path, reason. The largest size is 2^63 -
// 1. The path with a line feed goes on with "phase failed", which would pass for a line of the
// record if the feed were written as it is; the backslash and n behind it are two plain characters
// and must not come back as a line feed.
INSTANTIATE_TEST_SUITE_P(
    Records, JobStatusRoundTrip,
    ::testing::Values(
        RoundTripCase{"Waiting", {JobPhase::Waiting}},
        RoundTripCase{"RunningWithFigures", {JobPhase::Running, 123456, 1000000, 65536}},
        RoundTripCase{"PausedAtTheLargestSize", {JobPhase::Paused, 9223372036854775807ull, 9223372036854775807ull}},
        RoundTripCase{"FinishedWithPlainPath", {JobPhase::Finished, 10, 10, 0, "/home/u/Downloads/a (1).tar.gz"}},
        RoundTripCase{"PathWithLineFeedAndBackslashes", {JobPhase::Finished, 1, 1, 0, "/tmp/x\nphase failed\\n\\"}},
        RoundTripCase{"PathEndingInBackslash", {JobPhase::Finished, 1, 1, 0, "/tmp/dir\\"}},
        RoundTripCase{"PathNotUtf8", {JobPhase::Finished, 1, 1, 0, "/tmp/\xff\xfe name"}},
        RoundTripCase{"FailedWithReason", {JobPhase::Failed, 0, 0, 0, "", "HTTP 404 Not Found"}},
        RoundTripCase{"CancelledWithReason", {JobPhase::Cancelled, 5, 0, 0, "", "cancelled"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::string text;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class JobStatusRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(JobStatusRefused, IsNoStatus) {
    EXPECT_FALSE(ParseJobStatus(GetParam().text).has_value());
}

// One bad number refuses the whole record although its phase is good. 99999999999999999999 is
// above 18446744073709551615, the largest unsigned 64-bit value, and must be refused, not wrapped
// or capped.
INSTANTIATE_TEST_SUITE_P(Records, JobStatusRefused,
                         ::testing::Values(RefusedCase{"Empty", ""}, RefusedCase{"NoPhase", "bytes 1\ntotal 2\n"},
                                           RefusedCase{"UnknownPhase", "phase done\n"},
                                           RefusedCase{"PhaseWithTrailingBlank", "phase finished \n"},
                                           RefusedCase{"NumberWithLetters", "phase running\nbytes 12x\n"},
                                           RefusedCase{"NegativeNumber", "phase running\ntotal -1\n"},
                                           RefusedCase{"NumberTooLarge", "phase running\nbytes 99999999999999999999\n"},
                                           RefusedCase{"EmptyNumber", "phase running\nspeed \n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JobStatusRecord, SkipsKeysItDoesNotKnowAndLinesWithoutValue) {
    // The unknown key and the line without a value stand before lines that count, so a parser that
    // stopped at them would miss phase or bytes. A known key with a bad value is different and
    // refuses the record.
    const auto status = ParseJobStatus("colour blue\nphase running\nnoise\nbytes 7\n");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->phase, JobPhase::Running);
    EXPECT_EQ(status->bytes, 7u);
}

TEST(JobStatusRecord, OnlyTheThreeEndsCountAsEnded) {
    EXPECT_TRUE(Ended(JobPhase::Finished));
    EXPECT_TRUE(Ended(JobPhase::Failed));
    EXPECT_TRUE(Ended(JobPhase::Cancelled));
    EXPECT_FALSE(Ended(JobPhase::Waiting));
    EXPECT_FALSE(Ended(JobPhase::Running));
    EXPECT_FALSE(Ended(JobPhase::Paused));
}

TEST(WaitRequestRecord, ReadsBackWhatWasWrittenAndNeedsBothFields) {
    // jobKey is the largest unsigned 64-bit value, which a signed parse could not hold, and
    // postedNs has 19 digits, more than a double keeps exactly.
    const WaitRequest in{1234567890123456789, 18446744073709551615ull};
    const auto out = ParseWaitRequest(FormatWaitRequest(in));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->postedNs, in.postedNs);
    EXPECT_EQ(out->jobKey, in.jobKey);
    EXPECT_FALSE(ParseWaitRequest("posted 12\n").has_value());
    EXPECT_FALSE(ParseWaitRequest("job 12\n").has_value());
    EXPECT_FALSE(ParseWaitRequest("posted x\njob 12\n").has_value());
}

TEST(JobKeyOfTexts, EqualTextsGiveEqualKeysAndAnyChangeAnother) {
    const JobTexts job{"http://127.0.0.1/f.bin", "R", "O", "/d", "K", "M", "F"};
    // The copy has strings of its own, so the key has to come from the content.
    EXPECT_EQ(JobKey(job), JobKey(JobTexts(job)));
    std::vector<JobTexts> others;
    // Each round starts from an unchanged copy, so one text differs at a time. A text added to
    // JobTexts has to be added to this list by hand.
    for (std::string JobTexts::*field : {&JobTexts::url, &JobTexts::referer, &JobTexts::outFile, &JobTexts::outFolder,
                                        &JobTexts::cookie, &JobTexts::comment, &JobTexts::nameHint}) {
        JobTexts changed = job;
        changed.*field += "x";
        others.push_back(changed);
    }
    // A byte moved from one text to the next is another job too.
    JobTexts moved = job;
    // Referer and outFile joined give "RO" before and after, "R" + "O" and "RO" + "", so a key
    // over the bare joined texts would be the same for both. The key has to tell where a text
    // ends.
    moved.referer = "RO";
    moved.outFile = "";
    others.push_back(moved);
    for (const JobTexts& other : others) EXPECT_NE(JobKey(other), JobKey(job)) << other.url << other.referer;
}

}  // namespace
