// The resume record of a body fetched in segments: the map of ranges on
// disk reads back as written, records without one read as they always
// did, and a map that cannot be ours is refused whole.
#include <gtest/gtest.h>

#include <string>

#include "storage/ResumeRecord.h"

namespace {

TResumeRecord Segmented() {
    TResumeRecord r{"http://h/big", "\"v1\"", 100, 10};
    r.ranges.Add(0, 10);
    r.ranges.Add(40, 60);
    r.ranges.Add(90, 100);
    return r;
}

TEST(RangeRecord, ItsMapReadsBackAsWritten) {
    const std::string text = FormatResumeRecord(Segmented());
    EXPECT_NE(text.find("\nranges 0-10 40-60 90-100\n"), std::string::npos) << text;
    const auto back = ParseResumeRecord(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, 10u);
    EXPECT_EQ(back->ranges.Ranges(), Segmented().ranges.Ranges());
}

TEST(RangeRecord, ARecordOfOneConnectionIsWrittenAndReadAsBefore) {
    const TResumeRecord one{"http://h/x", "e", 1000, 400};
    EXPECT_EQ(FormatResumeRecord(one), "hopvane-resume 1\nurl http://h/x\nvalidator e\nlength 1000\nbytes 400\nend\n");
    const auto back = ParseResumeRecord("hopvane-resume 1\nurl http://h/x\nvalidator e\nlength 1000\nbytes 400\nend\n");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->ranges.Empty());
    EXPECT_EQ(back->bytes, 400u);
}

TEST(RangeRecord, AMapWithoutAPrefixKeepsItsBytesAtZero) {
    TResumeRecord r{"http://h/big", "\"v1\"", 100, 0};
    r.ranges.Add(50, 70);
    const auto back = ParseResumeRecord(FormatResumeRecord(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, 0u);
    EXPECT_EQ(back->ranges.Bytes(), 20u);
}

class RangeRecordRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(RangeRecordRefuses, AMapThatIsNotOurs) {
    const std::string text = std::string("hopvane-resume 1\nurl http://h/x\nvalidator e\nlength 100\n") + GetParam();
    EXPECT_FALSE(ParseResumeRecord(text)) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeRecordRefuses,
                         ::testing::Values("bytes 10\nranges 0-20\nend\n",          // its prefix is not `bytes`
                                           "bytes 0\nranges 0-20\nend\n",           // nor here
                                           "bytes 10\nranges 0-10 5-30\nend\n",     // overlapping
                                           "bytes 10\nranges 0-10 50-101\nend\n",   // past the length
                                           "bytes 10\nranges \nend\n",              // empty map
                                           "bytes 10\nranges 0-10\n",               // cut short
                                           "bytes 10\nranges 0-10 x\nend\n"));      // junk

TEST(RangeRecord, ABodyWithoutALengthHasNoMap) {
    EXPECT_FALSE(ParseResumeRecord("hopvane-resume 1\nurl http://h/x\nvalidator e\nlength 0\nbytes 10\n"
                                   "ranges 0-10\nend\n"));
}

}  // namespace
