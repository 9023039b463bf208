/*
 * Checks the digest calculator against known results, and the text form of an expected digest in
 * both directions. ParseDigestText accepts bare digits or digits behind a kind's name, and yields
 * the kind with lower-case digits, or nothing and a reason. DigestText writes the form with the
 * kind in front, which ParseDigestText must read back unchanged.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "checksum/Digest.h"
#include "checksum/DigestText.h"

namespace {

// The digests of "abc", 64, 40 and 32 digits long. The parser tells the kind of bare digits by
// these lengths.
const std::string kSha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kSha1Abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";

// Changes ASCII letters only, so the result does not depend on the locale and digits stay as they
// are.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

TEST(Digest, GivesTheKnownDigestsOfAbcInEveryKind) {
    for (const auto& [kind, expected] : {std::pair{TDigestKind::Sha256, kSha256Abc}, std::pair{TDigestKind::Sha1, kSha1Abc},
                                         std::pair{TDigestKind::Md5, kMd5Abc}}) {
        TDigest digest(kind);
        // Split over two calls on purpose: the digest must depend on the bytes, not on how they
        // were cut.
        digest.Update("a", 1);
        digest.Update("bc", 2);
        EXPECT_EQ(digest.FinishHex(), expected) << DigestName(kind);
        // Finishing starts it over: the next digest is of the next bytes only.
        digest.Update("abc", 3);
        EXPECT_EQ(digest.FinishHex(), expected) << DigestName(kind);
    }
}

// An `expected` of nullopt marks a text that must be refused, and then a reason is required as
// well.
struct DigestTextCase {
    std::string text;
    std::optional<TExpectedDigest> expected;
};

class ParseDigestTextTable : public ::testing::TestWithParam<DigestTextCase> {};

TEST_P(ParseDigestTextTable, ReadsTheKindAndTheDigits) {
    const DigestTextCase& c = GetParam();
    std::string why;
    const auto parsed = ParseDigestText(c.text, &why);
    EXPECT_EQ(parsed, c.expected) << "text: " << c.text;
    if (!c.expected) {
        EXPECT_FALSE(why.empty()) << "a refusal says why";
    }
}

// The refusals each break one rule. Dropping or adding a digit gives 63 or 65. The "g" keeps the
// length at 64 but is no hex digit, and neither are the 64 NULs. The digest split by a space has
// 32 digits in front, an MD5's length, and must not be taken for one. "sha512:" stands before
// digits that would pass alone, so an unknown kind is not ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDigestTextTable,
    ::testing::Values(
        // The number of digits tells the kind; case does not matter.
        DigestTextCase{kSha256Abc, TExpectedDigest{TDigestKind::Sha256, kSha256Abc}},
        DigestTextCase{Upper(kSha256Abc), TExpectedDigest{TDigestKind::Sha256, kSha256Abc}},
        DigestTextCase{kSha1Abc, TExpectedDigest{TDigestKind::Sha1, kSha1Abc}},
        DigestTextCase{kMd5Abc, TExpectedDigest{TDigestKind::Md5, kMd5Abc}},
        DigestTextCase{"  \t" + kMd5Abc + "\r\n", TExpectedDigest{TDigestKind::Md5, kMd5Abc}},
        // A kind named before the digits, with ':' or '='.
        DigestTextCase{"sha256:" + kSha256Abc, TExpectedDigest{TDigestKind::Sha256, kSha256Abc}},
        DigestTextCase{"SHA256=" + kSha256Abc, TExpectedDigest{TDigestKind::Sha256, kSha256Abc}},
        DigestTextCase{"SHA-256: " + kSha256Abc, TExpectedDigest{TDigestKind::Sha256, kSha256Abc}},
        DigestTextCase{"sha1=" + kSha1Abc, TExpectedDigest{TDigestKind::Sha1, kSha1Abc}},
        DigestTextCase{"MD5:" + Upper(kMd5Abc), TExpectedDigest{TDigestKind::Md5, kMd5Abc}},
        // The named kind must have its own number of digits.
        DigestTextCase{"sha256:" + kSha1Abc, std::nullopt},
        DigestTextCase{"md5=" + kSha256Abc, std::nullopt},
        DigestTextCase{"sha512:" + kSha256Abc, std::nullopt},
        DigestTextCase{":" + kSha256Abc, std::nullopt},
        DigestTextCase{"sha256:", std::nullopt},
        // Anything else is no digest.
        DigestTextCase{"", std::nullopt},
        DigestTextCase{"   ", std::nullopt},
        DigestTextCase{kSha256Abc.substr(1), std::nullopt},
        DigestTextCase{kSha256Abc + "0", std::nullopt},
        DigestTextCase{"g" + kSha256Abc.substr(1), std::nullopt},
        DigestTextCase{kSha256Abc.substr(0, 32) + " " + kSha256Abc.substr(32), std::nullopt},
        DigestTextCase{std::string(100000, 'a'), std::nullopt},
        DigestTextCase{std::string("sha256:") + std::string(64, '\0'), std::nullopt},
        DigestTextCase{"http://127.0.0.1/file.sha256", std::nullopt}));

TEST(DigestText, IsTheFormAJobCarriesAndReadsBack) {
    for (const TExpectedDigest& digest : {TExpectedDigest{TDigestKind::Sha256, kSha256Abc},
                                          TExpectedDigest{TDigestKind::Sha1, kSha1Abc},
                                          TExpectedDigest{TDigestKind::Md5, kMd5Abc}}) {
        EXPECT_EQ(ParseDigestText(DigestText(digest)), digest) << DigestText(digest);
    }
    // The round trip above would also hold for bare digits, so the exact form is pinned here.
    EXPECT_EQ(DigestText(TExpectedDigest{TDigestKind::Sha256, kSha256Abc}), "sha256:" + kSha256Abc);
}

}  // namespace
