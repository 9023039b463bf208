// Free and fitting names: a table of names as they come and what they give.
#include <gtest/gtest.h>

#include <string>

#include "storage/FileName.h"

namespace {

// Checks how a file name takes a number and how a long one is shortened. A table of names runs
// through one parameterized test that compares NumberedName's result as exact text, so spaces and
// brackets count. The FitName tests then work on sizes in bytes, with 255 as the limit, and the
// last one passes a fitted name on to NumberedName to show that both keep to it.
struct NumberedCase {
    const char* title;
    std::string name;
    unsigned n;
    std::string expected;
};

void PrintTo(const NumberedCase& c, std::ostream* os) {
    *os << c.title;
}

class Numbered : public ::testing::TestWithParam<NumberedCase> {};

TEST_P(Numbered, PutsTheNumberBeforeTheExtension) {
    EXPECT_EQ(NumberedName(GetParam().name, GetParam().n), GetParam().expected);
}

// The extension starts at the last dot, so "v1.2.zip" splits into "v1.2" and ".zip", but ".tar.gz"
// and ".tar.xz" stay whole. A dot in first place starts no extension, so ".profile" gets its
// number at the end.
INSTANTIATE_TEST_SUITE_P(
    Names, Numbered,
    ::testing::Values(NumberedCase{"Plain", "small.bin", 1, "small (1).bin"},
                      NumberedCase{"TarGz", "a.tar.gz", 1, "a (1).tar.gz"},
                      NumberedCase{"TarXzSecond", "src.tar.xz", 2, "src (2).tar.xz"},
                      NumberedCase{"TwoDotsOnlyLastCounts", "v1.2.zip", 3, "v1.2 (3).zip"},
                      NumberedCase{"NoExtension", "outfile", 1, "outfile (1)"},
                      NumberedCase{"LeadingDotIsNoExtension", ".profile", 1, ".profile (1)"},
                      NumberedCase{"TarAloneIsAnExtension", "x.tar", 1, "x (1).tar"},
                      NumberedCase{"BigNumber", "a.b", 10000, "a (10000).b"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(FitName, NameThatFitsIsUnchanged) {
    // 251 + 4 = 255 bytes, the longest name that needs no cut.
    const std::string name = std::string(251, 'n') + ".bin";
    EXPECT_EQ(name.size(), 255u);
    EXPECT_EQ(FitName(name), name);
}

TEST(FitName, LongNameKeepsItsExtensionAndFitsExactly) {
    const std::string fitted = FitName(std::string(300, 'n') + ".tar.gz");
    // Seven bytes of extension leave 255 - 7 = 248 for the stem.
    EXPECT_EQ(fitted, std::string(248, 'n') + ".tar.gz");
}

TEST(FitName, CutNeverSplitsAUtf8Character) {
    // "é" is two bytes, "日" three: a cut at 255 - 4 would fall inside one.
    for (const std::string ch : {"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"}) {
        std::string stem;
        while (stem.size() < 400) stem += ch;
        const std::string fitted = FitName(stem + ".iso");
        EXPECT_LE(fitted.size(), 255u);
        // The four bytes of ".iso" leave 251 for the stem, which none of the three widths divides:
        // the cut has to fall back to 250, 249 or 248 bytes. This lower bound allows for less than
        // one whole character lost, so cutting too much fails as well.
        EXPECT_GT(fitted.size(), 255u - ch.size());
        EXPECT_EQ(fitted.substr(fitted.size() - 4), ".iso");
        const std::string kept = fitted.substr(0, fitted.size() - 4);
        EXPECT_EQ(kept.size() % ch.size(), 0u) << "a character was cut";
        EXPECT_EQ(stem.rfind(kept, 0), 0u);
    }
}

TEST(FitName, HugeExtensionIsCutItself) {
    const std::string fitted = FitName("a." + std::string(300, 'e'));
    EXPECT_EQ(fitted.size(), 255u);
    EXPECT_EQ(fitted.substr(0, 2), "a.");
}

TEST(FitName, NumberedNamesOfALongNameStillFit) {
    const std::string name = FitName(std::string(300, 'n') + ".bin");
    // The fitted name is already 255 bytes long and " (12)" adds five, so NumberedName has to
    // shorten the stem again, not just insert the number.
    const std::string numbered = NumberedName(name, 12);
    EXPECT_LE(numbered.size(), 255u);
    EXPECT_EQ(numbered.substr(numbered.size() - 9), " (12).bin");
}

}  // namespace
