// The regular-expression stand-in over PCRE2, on hostile subjects.
#include <gtest/gtest.h>

#include <string>

#include "base/RegEx.h"

namespace {

// Runs TPerlRegEx over subjects that need not be valid UTF-8, through ReplaceAll, Match and
// Group1. The table covers replacement with the sanitising pattern, and the single tests cover
// captured bytes, options, unset groups and a pattern that does not compile. The common rule is
// that bytes outside a match come back exactly as they went in.
struct ReplaceCase {
    const char* name;
    std::string subject;
    std::string expected;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.name;
}

class SanitizePattern : public ::testing::TestWithParam<ReplaceCase> {};

// The file-name sanitising pattern: everything but letters, digits and dots.
TEST_P(SanitizePattern, ReplacesEveryOtherCharacterOnce) {
    TPerlRegEx re(R"([^a-zA-Z0-9\.])", {});
    ASSERT_TRUE(re.valid());
    EXPECT_EQ(re.ReplaceAll(GetParam().subject, "_"), GetParam().expected);
}

// A valid sequence gives one underscore, but invalid bytes give one each: the overlong case has
// two bytes, a slash and three bytes, hence six underscores before the x.
INSTANTIATE_TEST_SUITE_P(
    Names, SanitizePattern,
    ::testing::Values(ReplaceCase{"Plain", "report.pdf", "report.pdf"},
                      ReplaceCase{"SlashesAndSpaces", "../a b/c", ".._a_b_c"},
                      ReplaceCase{"ValidUtf8IsOneCharacter", "caf\xc3\xa9.txt", "caf_.txt"},
                      ReplaceCase{"Latin1ByteReplaced", "caf\xe9.txt", "caf_.txt"},
                      ReplaceCase{"TruncatedSequenceReplaced", "a\xe2\x82", "a__"},
                      ReplaceCase{"OverlongAndSurrogateReplaced", "\xc0\xaf/\xed\xa0\x80x", "______x"},
                      ReplaceCase{"NulByteReplaced", std::string("a\0b", 3), "a_b"},
                      ReplaceCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

TEST(PerlRegEx, InvalidBytesComeBackUnchangedInGroupOne) {
    TPerlRegEx re(R"(name=(.*);)", {.caseless = true, .newlineAny = true});
    ASSERT_TRUE(re.Match("x \xff name=\xe9t\xe9\xc3\xa9; y"));
    EXPECT_EQ(re.Group1(), "\xe9t\xe9\xc3\xa9");
}

TEST(PerlRegEx, ReplaceAllLeavesUnmatchedInvalidBytesAlone) {
    TPerlRegEx re("b", {});
    // The literals are split because a hex escape takes in every hex digit that follows, and a and
    // b are hex digits.
    EXPECT_EQ(re.ReplaceAll("\xff" "ab\xfe" "b", "XY"), "\xff" "aXY\xfe" "XY");
}

TEST(PerlRegEx, CaselessAndNewlineAny) {
    TPerlRegEx re(R"(A.B)", {.caseless = true, .newlineAny = true});
    // The dot takes any character but a line break, and with newlineAny a lone CR counts as one
    // too.
    EXPECT_TRUE(re.Match("xa-b"));
    EXPECT_FALSE(re.Match("a\rb"));
    EXPECT_FALSE(re.Match("a\nb"));
}

TEST(PerlRegEx, UnsetGroupIsEmpty) {
    TPerlRegEx re(R"(x(y)?)", {});
    ASSERT_TRUE(re.Match("x"));
    EXPECT_EQ(re.Group1(), "");
}

TEST(PerlRegEx, InvalidPatternNeverMatches) {
    TPerlRegEx re("(", {});
    EXPECT_FALSE(re.valid());
    EXPECT_FALSE(re.Match("("));
    EXPECT_EQ(re.ReplaceAll("(", "_"), "(");
}

}  // namespace
