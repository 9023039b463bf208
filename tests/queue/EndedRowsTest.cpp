// The ended rows' file: what is written comes back, a cut or unsound
// record ends what is read, and no secret of a job is written.
#include <gtest/gtest.h>

#include "queue/EndedRows.h"

namespace {

// Checks the text form of ended rows, a header followed by one record per row, as EncodeEndedRow
// writes it and DecodeEndedRows reads it. Row builds a sample that strains the format, with a size
// beyond 32 bits and a comment holding a line break. The tests join header and records in memory,
// so no file is touched. The damage cases put a broken tail behind one sound record and expect
// that record to be kept.
EndedRow Row(const std::string& url, EndedRow::Outcome outcome) {
    EndedRow row;
    row.outcome = outcome;
    row.size = 1234567890123;
    row.endedAt = 1800000000;
    row.job.url = url;
    row.job.outFolder = "/dl";
    row.job.comment = "line\nbreak";
    row.name = "x.bin";
    row.path = "/dl/x.bin";
    row.words = outcome == EndedRow::Outcome::Failed ? "HTTP 404 Not Found" : "";
    return row;
}

TEST(EndedRows, RowsComeBackAsWritten) {
    const EndedRow a = Row("http://h/a", EndedRow::Outcome::Finished);
    const EndedRow b = Row("http://h/b", EndedRow::Outcome::Failed);
    const EndedRow c = Row("http://h/c", EndedRow::Outcome::Cancelled);
    const EndedRowsContents read =
        DecodeEndedRows(EndedRowsHeader() + EncodeEndedRow(a) + EncodeEndedRow(b) + EncodeEndedRow(c));
    EXPECT_FALSE(read.damaged);
    ASSERT_EQ(read.rows.size(), 3u);
    EXPECT_EQ(read.rows[0].outcome, EndedRow::Outcome::Finished);
    EXPECT_EQ(read.rows[1].outcome, EndedRow::Outcome::Failed);
    EXPECT_EQ(read.rows[2].outcome, EndedRow::Outcome::Cancelled);
    EXPECT_EQ(read.rows[1].words, "HTTP 404 Not Found");
    EXPECT_EQ(read.rows[0].size, 1234567890123u);
    EXPECT_EQ(read.rows[0].endedAt, 1800000000);
    // A line break inside a text does no harm, because a record gives the length of each text
    // instead of relying on line ends.
    EXPECT_EQ(read.rows[0].job.comment, "line\nbreak");
    EXPECT_EQ(read.rows[2].path, "/dl/x.bin");
}

TEST(EndedRows, NoRefererOrCookieIsWritten) {
    EndedRow row = Row("http://h/a", EndedRow::Outcome::Finished);
    row.job.referer = "http://ref/";
    row.job.cookie = "session=secret";
    const std::string encoded = EncodeEndedRow(row);
    // Searching for a piece of the cookie also catches one written only in part or under another
    // label.
    EXPECT_EQ(encoded.find("secret"), std::string::npos);
    EXPECT_EQ(encoded.find("http://ref/"), std::string::npos);
}

struct Damage {
    const char* name;
    std::string tail;
};

class EndedRowsDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(EndedRowsDamage, EndsWhatIsReadAtTheFirstUnsoundRecord) {
    const std::string head = EndedRowsHeader() + EncodeEndedRow(Row("http://h/a", EndedRow::Outcome::Finished));
    const EndedRowsContents read = DecodeEndedRows(head + GetParam().tail);
    // Damage is reported and the sound rows before it are still handed over; neither replaces the
    // other.
    EXPECT_TRUE(read.damaged);
    ASSERT_EQ(read.rows.size(), 1u);
    EXPECT_EQ(read.rows[0].job.url, "http://h/a");
}

// A sound record line has an outcome, two numbers and eight text lengths, then the texts and a
// line break. CutRecord announces 3 bytes but only the 2 of "ab" follow; TooFewLengths has three
// lengths; NoLineEnd has an X where the line break belongs. The NUL is added as a std::string of
// length 1, since a plain literal would be cut off at it.
INSTANTIATE_TEST_SUITE_P(
    Tails, EndedRowsDamage,
    ::testing::Values(Damage{"CutRecord", "row finished 1 2 3 0 0 0 0 0 0 0\nab"},
                      Damage{"UnknownOutcome", "row lost 1 2 1 0 0 0 0 0 0 0\nu\n"},
                      Damage{"NegativeSize", "row failed -1 2 1 0 0 0 0 0 0 0\nu\n"},
                      Damage{"TooFewLengths", "row failed 1 2 1 0 0\nu\n"},
                      Damage{"LengthPastItsField", "row failed 1 2 99999 0 0 0 0 0 0 0\nu\n"},
                      Damage{"NulInAText", "row failed 1 2 1 0 0 0 0 0 0 0\n" + std::string(1, '\0') + "\n"},
                      Damage{"NoLineEnd", "row failed 1 2 1 0 0 0 0 0 0 0\nuX"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndedRows, AnotherHeaderIsNoRowsFile) {
    EXPECT_TRUE(DecodeEndedRows("hopvane rows 2\n").damaged);
    EXPECT_TRUE(DecodeEndedRows("[config]\n").damaged);
    EXPECT_FALSE(DecodeEndedRows("").damaged);
    // The extension is replaced, not added to, so the rows lie beside the settings under the same
    // base name.
    EXPECT_EQ(EndedRowsPath("/a/hopvane.ini"), "/a/hopvane.rows");
}

}  // namespace
