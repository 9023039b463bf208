/*
 * Checks the two steps from a checksum file to the digest of one download. ParseChecksumFile turns
 * the text into entries of kind, digits and name, and drops the lines it cannot read instead of
 * failing as a whole. ChecksumFor then picks the entry for a file name, or gives nothing and a
 * reason. The first step is a table of texts with their expected entries; the tests of the second
 * feed it parsed text, so they rest on the first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checksum/ChecksumFile.h"

namespace {

// The digits are 64, 64, 40 and 32 long. On lines that name no kind, the length alone tells
// SHA-256, SHA-1 and MD5 apart.
const std::string kA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kB = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kMd5 = "900150983cd24fb0d6963f7d28e17f72";

TChecksumEntry Sha256(const std::string& hex, const std::string& name) {
    return TChecksumEntry{TExpectedDigest{TDigestKind::Sha256, hex}, name};
}

// An empty `entries` means that the text is read without any usable line. `what` is there for the
// failure message.
struct FileCase {
    const char* what;
    std::string text;
    std::vector<TChecksumEntry> entries;
};

class ParseChecksumFileTable : public ::testing::TestWithParam<FileCase> {};

TEST_P(ParseChecksumFileTable, TakesTheLinesThatSaySomething) {
    EXPECT_EQ(ParseChecksumFile(GetParam().text), GetParam().entries) << GetParam().what;
}

// Several cases turn on single characters. Exactly two characters separate digits and name, so of
// four spaces the last two belong to the name. A backslash before the digits switches escapes on:
// `\\` becomes one backslash and `\n` a line end, while `\x` drops the line. The overlong line is
// 64 + 2 characters past kMaxChecksumLine, and the line after it must still be read. The NUL case
// gives its length explicitly, since a plain literal would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseChecksumFileTable,
    ::testing::Values(
        FileCase{"sha256sum's own lines", kA + "  a.iso\n" + kB + "  b.iso\n", {Sha256(kA, "a.iso"), Sha256(kB, "b.iso")}},
        FileCase{"binary mode marker", kA + " *a.iso\n", {Sha256(kA, "a.iso")}},
        FileCase{"CRLF line ends", kA + "  a.iso\r\n" + kB + "  b.iso\r\n", {Sha256(kA, "a.iso"), Sha256(kB, "b.iso")}},
        FileCase{"no line end at the end", kA + "  a.iso", {Sha256(kA, "a.iso")}},
        FileCase{"names keep their spaces", kA + "  my file (1).iso\n", {Sha256(kA, "my file (1).iso")}},
        FileCase{"a name that starts with spaces", kA + "    lead.iso\n", {Sha256(kA, "  lead.iso")}},
        FileCase{"upper-case digits", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD  a.iso\n",
                 {Sha256(kA, "a.iso")}},
        FileCase{"leading blanks, comments and blank lines",
                 "# made by hand\n\n  \t" + kA + "  a.iso\n\r\n", {Sha256(kA, "a.iso")}},
        FileCase{"an escaped name", "\\" + kA + "  dir\\\\new\\nline.iso\n", {Sha256(kA, "dir\\new\nline.iso")}},
        FileCase{"an unknown escape drops the line", "\\" + kA + "  bad\\x.iso\n", {}},
        FileCase{"the --tag format", "SHA256 (a b.iso) = " + kA + "\nSHA1 (c.iso) = " + kSha1 + "\nMD5 (d) = " + kMd5 + "\n",
                 {Sha256(kA, "a b.iso"), TChecksumEntry{TExpectedDigest{TDigestKind::Sha1, kSha1}, "c.iso"},
                  TChecksumEntry{TExpectedDigest{TDigestKind::Md5, kMd5}, "d"}}},
        FileCase{"a tagged line of the wrong length", "SHA256 (a.iso) = " + kSha1 + "\n", {}},
        FileCase{"sha1sum and md5sum lines", kSha1 + "  c.iso\n" + kMd5 + "  d.iso\n",
                 {TChecksumEntry{TExpectedDigest{TDigestKind::Sha1, kSha1}, "c.iso"},
                  TChecksumEntry{TExpectedDigest{TDigestKind::Md5, kMd5}, "d.iso"}}},
        FileCase{"a bare digest", kA + "\n", {Sha256(kA, "")}},
        FileCase{"a bare digest with blanks after it", kA + " \t\r\n", {Sha256(kA, "")}},
        FileCase{"one space only is no line of sha256sum", kA + " a.iso\n", {}},
        FileCase{"a tab instead of the spaces", kA + "\ta.iso\n", {}},
        FileCase{"a digit too many", kA + "0  a.iso\n", {}},
        FileCase{"no digest at all", "<html><body>Not Found</body></html>\n", {}},
        FileCase{"a line past the longest is skipped, the next read",
                 kA + "  " + std::string(kMaxChecksumLine, 'x') + "\n" + kB + "  b.iso\n", {Sha256(kB, "b.iso")}},
        FileCase{"a NUL in a name stays in it", kA + "  a" + std::string(1, '\0') + "b\n",
                 {Sha256(kA, std::string("a\0b", 3))}},
        FileCase{"nothing", "", {}}));

TEST(ChecksumFor, TakesTheLineOfTheFilesOwnName) {
    const auto entries = ParseChecksumFile(kA + "  a.iso\n" + kB + "  b.iso\n");
    EXPECT_EQ(ChecksumFor(entries, "b.iso")->hex, kB);
    EXPECT_EQ(ChecksumFor(entries, "a.iso")->hex, kA);
}

TEST(ChecksumFor, TakesALineWhoseNameEndsInTheFilesName) {
    const auto entries = ParseChecksumFile(kA + "  ./release/a.iso\n" + kB + "  release/b.iso\n");
    // Both files in this test have two lines, so that the rule for a file with a single entry
    // cannot supply the answer.
    EXPECT_EQ(ChecksumFor(entries, "b.iso")->hex, kB);
    // Only a whole last part counts: "xa.iso" is another file.
    const auto other = ParseChecksumFile(kA + "  xa.iso\n" + kB + "  b.iso\n");
    std::string why;
    EXPECT_FALSE(ChecksumFor(other, "a.iso", &why));
    EXPECT_NE(why.find("no line for a.iso"), std::string::npos) << why;
}

TEST(ChecksumFor, TakesTheOnlyLineOfAFileOfOne) {
    // A single entry is taken whatever its name, be it empty or different: "a (1).iso" gets the
    // digest listed for "a.iso".
    EXPECT_EQ(ChecksumFor(ParseChecksumFile(kA + "\n"), "a (1).iso")->hex, kA);
    EXPECT_EQ(ChecksumFor(ParseChecksumFile(kA + "  a.iso\n"), "a (1).iso")->hex, kA);
}

TEST(ChecksumFor, SaysSoWhenTheFileHoldsNoDigest) {
    std::string why;
    EXPECT_FALSE(ChecksumFor(ParseChecksumFile("404 Not Found\n"), "a.iso", &why));
    // No entries at all gets other words than entries without a fitting name, which say "no line
    // for" the file.
    EXPECT_EQ(why, "the checksum file holds no digest");
}

}  // namespace
