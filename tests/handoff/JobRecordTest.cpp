/*
 * Writes texts into a JobRecord and reads them back, once for each text field, to pin down how
 * lengths at and around the field size are handled. Where the writer is tested, the record is
 * first filled with a non-zero byte, so whatever WriteJobTexts leaves untouched can be seen. The
 * table kFields ties each text to its array and size, and one check walks it to look at the other
 * fields too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "handoff/JobRecord.h"

namespace {

struct FieldCase {
    const char* name;
    std::string JobTexts::*text;
    // A function and not a member pointer, as arrays of 1024 and 4096 bytes are different types.
    char* (*field)(JobRecord&);
    // Counts the closing zero: a field of 1024 holds a text of 1023 bytes.
    std::size_t size;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

const FieldCase kFields[] = {
    {"url", &JobTexts::url, [](JobRecord& r) { return r.url; }, 1024},
    {"referer", &JobTexts::referer, [](JobRecord& r) { return r.referer; }, 1024},
    {"outFile", &JobTexts::outFile, [](JobRecord& r) { return r.outFile; }, 1024},
    {"outFolder", &JobTexts::outFolder, [](JobRecord& r) { return r.outFolder; }, 1024},
    {"cookie", &JobTexts::cookie, [](JobRecord& r) { return r.cookie; }, 4096},
    {"comment", &JobTexts::comment, [](JobRecord& r) { return r.comment; }, 4096},
    {"nameHint", &JobTexts::nameHint, [](JobRecord& r) { return r.nameHint; }, 4096},
};

class JobRecordField : public ::testing::TestWithParam<FieldCase> {};

std::string Pattern(std::size_t n) {
    std::string s(n, 'x');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

JobTexts With(const FieldCase& c, const std::string& text) {
    JobTexts t;
    t.*c.text = text;
    return t;
}

TEST_P(JobRecordField, TextOneShortOfTheFieldArrivesWhole) {
    const FieldCase& c = GetParam();
    JobRecord r;
    std::memset(&r, 0x55, sizeof r);
    std::string text = Pattern(c.size - 1);
    WriteJobTexts(r, With(c, text));
    EXPECT_EQ(ReadJobTexts(r).*c.text, text);
    EXPECT_EQ(c.field(r)[c.size - 1], '\0');
}

TEST_P(JobRecordField, LongerTextIsCutAndTheOthersStayEmpty) {
    const FieldCase& c = GetParam();
    for (std::size_t len : {c.size, c.size + 1, c.size * 3}) {
        JobRecord r;
        std::memset(&r, 0x55, sizeof r);
        std::string text = Pattern(len);
        WriteJobTexts(r, With(c, text));
        EXPECT_EQ(ReadJobTexts(r).*c.text, text.substr(0, c.size - 1));
        EXPECT_EQ(c.field(r)[c.size - 1], '\0');
        for (const FieldCase& other : kFields) {
            if (other.text == c.text) continue;
            for (std::size_t i = 0; i < other.size; ++i) ASSERT_EQ(other.field(r)[i], '\0') << other.name;
        }
        // The state words are not the writer's.
        EXPECT_EQ(r.slotState, 0x55555555);
        EXPECT_EQ(r.queueLength, 0x55555555);
    }
}

TEST_P(JobRecordField, ShortTextIsZeroFilledToTheFieldEnd) {
    const FieldCase& c = GetParam();
    JobRecord r;
    std::memset(&r, 0x55, sizeof r);
    WriteJobTexts(r, With(c, "abc"));
    EXPECT_STREQ(c.field(r), "abc");
    // From 3, the length of "abc", to the end: nothing of the earlier content may stay behind the
    // text.
    for (std::size_t i = 3; i < c.size; ++i) ASSERT_EQ(c.field(r)[i], '\0');
}

TEST_P(JobRecordField, FieldFullWithoutZeroIsReadWithinItsBounds) {
    const FieldCase& c = GetParam();
    JobRecord r;
    // No zero anywhere in the record, so a reader that looks only for the end of the text would
    // run on into the next field. The full size is expected, one byte more than the writer stores.
    std::memset(&r, 'q', sizeof r);
    EXPECT_EQ(ReadJobTexts(r).*c.text, std::string(c.size, 'q'));
}

INSTANTIATE_TEST_SUITE_P(AllFields, JobRecordField, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
