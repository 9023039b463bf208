// What a row says of its checksum: the verdict beside "finished", the size
// of a file kept after its checksum failed, and the digest line under the
// list.
#include <gtest/gtest.h>

#include "window/DownloadRowText.h"

namespace {

using Verdict = TDownloadChecksum::Verdict;
// Serves as the computed digest and as the expected one, so a match below is the equality of the
// same 64 hex digits.
const std::string kHex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Builds the facts of a row whose download has begun and ended. A size left at 0 stands for no
// file kept, which the size text shows as an empty string.
RowFacts Ended(TDownload::Outcome outcome, Verdict verdict, std::uint64_t size = 0) {
    RowFacts f;
    f.begun = true;
    f.outcome = outcome;
    f.verdict = verdict;
    f.endSize = size;
    return f;
}

// The label goes into the failure message through the stream, not into the test's name, so it may
// hold spaces and apostrophes, which GoogleTest does not accept in names.
struct VerdictCase {
    const char* what;
    RowFacts facts;
    std::string endWords;
    std::string state;
    std::string size;
};

class RowVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(RowVerdict, IsSaidBesideHowTheDownloadEnded) {
    const VerdictCase& c = GetParam();
    EXPECT_EQ(RowStateText(c.facts, c.endWords), c.state) << c.what;
    EXPECT_EQ(RowSizeText(c.facts), c.size) << c.what;
}

// For a finished download the verdict picks the words after "finished", and None adds nothing; the
// end words are empty there. For a failed one the end words follow "failed: ". 3000 bytes read
// "3.0 kB", as the units are decimal.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowVerdict,
    ::testing::Values(
        VerdictCase{"unchecked", Ended(TDownload::Outcome::Finished, Verdict::None, 3000), "", "finished", "3.0 kB"},
        VerdictCase{"matches", Ended(TDownload::Outcome::Finished, Verdict::Matches, 3000), "",
                    "finished, checksum matches", "3.0 kB"},
        VerdictCase{"differs after the finish", Ended(TDownload::Outcome::Finished, Verdict::DoesNotMatch, 3000), "",
                    "finished, checksum DOES NOT match", "3.0 kB"},
        VerdictCase{"being checked", Ended(TDownload::Outcome::Finished, Verdict::Checking, 3000), "",
                    "finished, checking the checksum", "3.0 kB"},
        VerdictCase{"could not be checked", Ended(TDownload::Outcome::Finished, Verdict::Unknown, 3000), "",
                    "finished, checksum not checked", "3.0 kB"},
        // The job's own checksum failed: the file stays, with its size.
        VerdictCase{"the job's checksum differs", Ended(TDownload::Outcome::Failed, Verdict::DoesNotMatch, 3000),
                    "checksum DOES NOT match", "failed: checksum DOES NOT match", "3.0 kB"},
        // Any other failure has no file, and no size.
        VerdictCase{"a failure without a file", Ended(TDownload::Outcome::Failed, Verdict::None), "HTTP 404 Not Found",
                    "failed: HTTP 404 Not Found", ""}));

// One checksum object is judged twice, so the second verdict must replace the first. The line
// keeps showing the computed SHA-256, even when 64 zeros were expected, and leaves out the MD5
// that is also in the list.
TEST(RowDigestLine, GivesTheVerdictFirstThenTheDigest) {
    TDownloadChecksum checksum;
    EXPECT_EQ(RowDigestLine(checksum), "");
    checksum.digests = {{TDigestKind::Sha256, kHex}, {TDigestKind::Md5, "900150983cd24fb0d6963f7d28e17f72"}};
    EXPECT_EQ(RowDigestLine(checksum), "SHA-256: " + kHex);
    checksum.JudgeWith(TExpectedDigest{TDigestKind::Sha256, kHex}, kHex, "");
    EXPECT_EQ(RowDigestLine(checksum), "checksum matches   SHA-256: " + kHex);
    checksum.JudgeWith(TExpectedDigest{TDigestKind::Sha256, kHex}, std::string(64, '0'), "");
    EXPECT_EQ(RowDigestLine(checksum), "checksum DOES NOT match   SHA-256: " + kHex);
}

// Judge looks for a computed digest of the expected kind. With only a SHA-256 at hand, a SHA-1
// makes it return false and leaves the verdict at None.
TEST(DownloadChecksum, JudgesOnlyAKindItComputed) {
    TDownloadChecksum checksum;
    checksum.digests = {{TDigestKind::Sha256, kHex}};
    EXPECT_FALSE(checksum.Judge(TExpectedDigest{TDigestKind::Sha1, std::string(40, 'a')}));
    EXPECT_EQ(checksum.verdict, Verdict::None);
    EXPECT_TRUE(checksum.Judge(TExpectedDigest{TDigestKind::Sha256, kHex}));
    EXPECT_EQ(checksum.verdict, Verdict::Matches);
    EXPECT_EQ(checksum.words, "checksum matches");
    // An empty computed digest with a reason ends as Unknown, and the reason becomes the words;
    // the earlier Matches does not linger.
    checksum.JudgeWith(TExpectedDigest{TDigestKind::Md5, std::string(32, 'a')}, "", "the file is gone");
    EXPECT_EQ(checksum.verdict, Verdict::Unknown);
    EXPECT_EQ(checksum.words, "the file is gone");
}

}  // namespace
