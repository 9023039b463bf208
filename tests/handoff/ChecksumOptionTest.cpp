// The client's --checksum: read from the command line, checked before the
// hand-off, and carried in the job record behind the comment, where a
// reader of the seven texts alone never sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "handoff/CommandLine.h"
#include "handoff/JobRecord.h"
#include "handoff/JobTextCheck.h"

namespace {

// A checksum is followed through three stages: ParseCommandLine puts it into the job's texts,
// RefusalOfJob accepts or refuses it, and WriteJobTexts and ReadJobTexts carry it through the
// comment field of a JobRecord. The first two stages run as tables of cases. The third builds
// records in plain memory with Written() and then changes their bytes by hand to see which
// trailers the reader accepts.
const std::string U = "http://127.0.0.1/f.bin";
// 64 hex digits, the length of a SHA-256 digest. The refusal table cuts it to 32 for a bare MD5
// and to 63 for a wrong length.
const std::string kHex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    std::string url;
    std::string checksum;
    std::string comment;
};

class ChecksumOption : public ::testing::TestWithParam<OptionCase> {};

// Parsing does not judge the value: "a", "b" and "-m" all come through as checksums here. Judging
// them is left to RefusalOfJob.
TEST_P(ChecksumOption, IsReadBesideTheOtherOptions) {
    const OptionCase& c = GetParam();
    const CommandLine cl = ParseCommandLine(c.args, false);
    EXPECT_EQ(cl.job.url, c.url);
    EXPECT_EQ(cl.job.checksum, c.checksum);
    EXPECT_EQ(cl.job.comment, c.comment);
}

// The argument behind a separate --checksum is its value whatever it looks like, so in
// ValueTakenVerbatim "-m" becomes the checksum and opens no comment. A last --checksum with
// nothing behind it still counts as the latest one and replaces the earlier "a" with an empty
// text.
INSTANTIATE_TEST_SUITE_P(
    Table, ChecksumOption,
    ::testing::Values(OptionCase{"SeparateValue", {"--checksum", "sha256=" + kHex, U}, U, "sha256=" + kHex, ""},
                      OptionCase{"AttachedValue", {"--checksum=sha256:" + kHex, U}, U, "sha256:" + kHex, ""},
                      OptionCase{"AfterTheUrl", {U, "--checksum", kHex}, U, kHex, ""},
                      OptionCase{"ValueTakenVerbatim", {"--checksum", "-m", U}, U, "-m", ""},
                      OptionCase{"LastOneWins", {"--checksum", "a", "--checksum=b", U}, U, "b", ""},
                      OptionCase{"AtTheEndWithoutValueEmptiesIt", {"--checksum=a", U, "--checksum"}, U, "", ""},
                      OptionCase{"BesideAComment", {"-m", "note", "--checksum", kHex, U}, U, kHex, "note"},
                      OptionCase{"NotTheUrlEvenAlone", {"--checksum"}, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::string checksum;
    std::string comment;
    std::string refusal;  // the start of it; empty: taken
};

class ChecksumRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ChecksumRefusal, IsCheckedBeforeTheHandOff) {
    const RefusalCase& c = GetParam();
    JobTexts job;
    job.url = U;
    job.checksum = c.checksum;
    job.comment = c.comment;
    const std::string refusal = RefusalOfJob(job);
    // An empty prefix would match every refusal in the comparison below, so the accepted cases
    // need an exact check of their own.
    if (c.refusal.empty()) {
        EXPECT_EQ(refusal, "");
    } else {
        EXPECT_EQ(refusal.substr(0, c.refusal.size()), c.refusal) << refusal;
    }
}

// The 4096 bytes of the comment field must hold the comment, its zero, the tag, the digest and a
// closing zero. With 64 digits, a comment of 4096 - 1 - tag - 64 bytes leaves nothing for the
// closing zero and is refused; one byte less fits. Without a checksum the comment may use all 4095
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ChecksumRefusal,
    ::testing::Values(RefusalCase{"Sha256", "sha256:" + kHex, "", ""},
                      RefusalCase{"BareMd5", kHex.substr(0, 32), "", ""},
                      RefusalCase{"None", "", std::string(4095, 'm'), ""},
                      RefusalCase{"WrongLength", "sha256:" + kHex.substr(1), "", "--checksum: a SHA-256 digest is 64"},
                      RefusalCase{"UnknownKind", "sha512:" + kHex, "", "--checksum: unknown digest type"},
                      RefusalCase{"NoDigest", "http://127.0.0.1/f.sha256", "", "--checksum: "},
                      RefusalCase{"CommentLeavesNoRoom", kHex,
                                  std::string(4096 - 1 - kChecksumTrailerTag.size() - 64, 'm'),
                                  "-m (comment) leaves no room for --checksum"},
                      RefusalCase{"CommentLeavesJustRoom", kHex,
                                  std::string(4096 - 1 - kChecksumTrailerTag.size() - 64 - 1, 'm'), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The record is zeroed first, so the tests can tell bytes that WriteJobTexts wrote from bytes it
// left alone.
std::unique_ptr<JobRecord> Written(const JobTexts& job) {
    auto record = std::make_unique<JobRecord>();
    std::memset(record.get(), 0, sizeof(JobRecord));
    WriteJobTexts(*record, job);
    return record;
}

TEST(ChecksumInTheRecord, TravelsBehindTheCommentAndComesBackWithTheTexts) {
    JobTexts job{U, "R", "O", "/d", "K", "a comment", "H", "sha256:" + kHex};
    const auto record = Written(job);
    // A reader of the seven fields sees the comment alone.
    EXPECT_EQ(ReadField(record->comment), "a comment");
    const JobTexts back = ReadJobTexts(*record);
    EXPECT_EQ(back.checksum, job.checksum);
    EXPECT_EQ(back.comment, job.comment);
    EXPECT_EQ(back.nameHint, job.nameHint);
    EXPECT_EQ(back.url, job.url);
    // The layout is the one every running instance maps.
    EXPECT_EQ(record->slotState, 0);
    // Still zero from Written(): writing the texts touches neither the state nor the queue length.
    EXPECT_EQ(record->queueLength, 0);
}

TEST(ChecksumInTheRecord, AJobWithoutOneLeavesTheFieldAsBefore) {
    JobTexts job;
    job.url = U;
    job.comment = "c";
    const auto record = Written(job);
    // Byte 0 is the "c"; everything from its terminator to the end of the field must stay zero.
    for (std::size_t i = 1; i < sizeof record->comment; ++i) ASSERT_EQ(record->comment[i], '\0') << i;
    EXPECT_EQ(ReadJobTexts(*record).checksum, "");
}

TEST(ChecksumInTheRecord, OnlyAWholeTaggedTrailerIsTaken) {
    JobTexts job;
    job.url = U;
    job.comment = "c";
    // Bytes behind the comment that are no trailer of ours.
    auto record = Written(job);
    // Offset 2 is the first byte behind "c" and its zero, the place where a trailer to this
    // comment begins.
    std::memcpy(record->comment + 2, "something else", 14);
    EXPECT_EQ(ReadJobTexts(*record).checksum, "");
    // A trailer that runs to the field's end without its zero.
    record = Written(job);
    std::memcpy(record->comment + 2, kChecksumTrailerTag.data(), kChecksumTrailerTag.size());
    // The tag is right but the digits run to the last byte of the field. The reader has to stop
    // there and take nothing, not go on into the next field.
    std::memset(record->comment + 2 + kChecksumTrailerTag.size(), 'a',
                sizeof record->comment - 2 - kChecksumTrailerTag.size());
    EXPECT_EQ(ReadJobTexts(*record).checksum, "");
    // A comment that fills its field: nothing behind it to read.
    job.comment = std::string(4095, 'm');
    // Written() does not ask RefusalOfJob, so a full comment meets a checksum here. The comment
    // stays whole and the checksum is dropped without a word, which is why the check has to come
    // before the hand-off.
    job.checksum = kHex;
    record = Written(job);
    EXPECT_EQ(ReadJobTexts(*record).comment, job.comment);
    EXPECT_EQ(ReadJobTexts(*record).checksum, "");
}

}  // namespace
