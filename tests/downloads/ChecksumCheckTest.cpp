// "Verify checksum..." on a finished download: what the user typed told
// apart, a digest judged at once, a checksum file fetched from the test
// server through the worker's loop or read from disk, and a kind the
// download did not compute read from the published file.
#include <fstream>
#include <string>

#include "DownloadFixture.h"
#include "checksum/Digest.h"
#include "downloads/ChecksumCheck.h"
#include "http/TestBody.h"

namespace {

constexpr std::uint64_t kLength = 50000;

// Worked out from the byte pattern itself, not from the downloaded file, so a fault in the
// download cannot make both sides agree.
std::string PatternDigest(TDigestKind kind) {
    TDigest digest(kind);
    for (std::uint64_t i = 0; i < kLength; ++i) {
        const unsigned char byte = TestBody::Byte(i);
        digest.Update(&byte, 1);
    }
    return digest.FinishHex();
}

// Changes one digit and keeps the length, so the text still reads as a digest and ends in a
// mismatch instead of a refusal. `hex` must not be empty.
std::string Other(std::string hex) {
    hex[0] = hex[0] == '0' ? '1' : '0';
    return hex;
}

// `where` is the URL or path to read from. It stays empty for a digest, which needs no source, and
// for a text that is refused.
struct SourceCase {
    const char* what;
    std::string text;
    TChecksumSource::Kind kind;
    std::string where;
};

class ChecksumSourceTable : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ChecksumSourceTable, TellsADigestAUrlAndAPathApart) {
    const SourceCase& c = GetParam();
    const TChecksumSource source = ReadChecksumSource(c.text);
    EXPECT_EQ(source.kind, c.kind) << c.what;
    EXPECT_EQ(source.where, c.where) << c.what;
    if (c.kind == TChecksumSource::Kind::None) {
        EXPECT_FALSE(source.why.empty()) << c.what;
    }
}

const std::string kHex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumSourceTable,
    ::testing::Values(
        SourceCase{"a bare digest", " " + kHex + "\n", TChecksumSource::Kind::Digest, ""},
        SourceCase{"a typed digest", "SHA256:" + kHex, TChecksumSource::Kind::Digest, ""},
        SourceCase{"an http URL", "http://127.0.0.1:8/x.sha256", TChecksumSource::Kind::Url, "http://127.0.0.1:8/x.sha256"},
        SourceCase{"an HTTPS URL", " HTTPS://127.0.0.1/SHA256SUMS ", TChecksumSource::Kind::Url, "HTTPS://127.0.0.1/SHA256SUMS"},
        SourceCase{"an absolute path", "/srv/SHA256SUMS", TChecksumSource::Kind::Path, "/srv/SHA256SUMS"},
        SourceCase{"a file URL", "file:///srv/my sums.txt", TChecksumSource::Kind::Path, "/srv/my sums.txt"},
        SourceCase{"another scheme", "ftp://127.0.0.1/SHA256SUMS", TChecksumSource::Kind::None, ""},
        SourceCase{"a relative path", "SHA256SUMS", TChecksumSource::Kind::None, ""},
        SourceCase{"a digest cut short", kHex.substr(3), TChecksumSource::Kind::None, ""},
        SourceCase{"nothing", "  ", TChecksumSource::Kind::None, ""}));

// A finished download of the test server's body, and the checks of it.
class ChecksumCheck : public DownloadFixture {
protected:
    void SetUp() override {
        // Comes first: it makes the worker and the directory that the download below needs.
        DownloadFixture::SetUp();
        http.SetRoute("/file.iso", TestRoute::Pattern(kLength));
        Attach(d, trace, http.Url("/file.iso"));
        // RunToIdle gives the number of rounds it took, or -1 when the download did not come to
        // rest in time.
        ASSERT_GE(RunToIdle(d), 0);
        ASSERT_EQ(d.outcome, TDownload::Outcome::Finished);
    }
    // Starts a check of `d` against `text` and polls it to its end.
    ::testing::AssertionResult Check(const std::string& text) {
        std::string why;
        if (!checks.Start(d, text, *worker, false, &why)) return ::testing::AssertionFailure() << why;
        int done = 0;
        const bool ended = Eventually([&] {
            // Poll is called again and again until nothing runs, as the work may finish on another
            // thread. It finds the download by its id, and the second callback counts how often
            // the end is told.
            checks.Poll(*worker, [this](std::uint64_t id) { return id == d.id ? &d : nullptr; },
                        [&](TDownload&) { ++done; });
            return !checks.Running();
        });
        if (!ended) return ::testing::AssertionFailure() << "the check did not end";
        // Exactly one is required: none would leave the user without an answer, and two would
        // report the same check twice. Success here says only that the check ended; the verdict is
        // for the test to look at.
        if (done != 1) return ::testing::AssertionFailure() << "told " << done << " times";
        return ::testing::AssertionSuccess();
    }
    std::string Written(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        // The stream is a temporary and closes at the end of this statement, so the text is in the
        // file before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Attach stores references to `d` and `trace` in the hooks, so both live in the fixture. The
    // base class's TearDown stops the worker before they are destroyed.
    TDownload d;
    DownloadTrace trace;
    TChecksumChecks checks;
};

TEST_F(ChecksumCheck, ADigestOfTheComputedKindIsJudgedAtOnce) {
    const std::string sha256 = PatternDigest(TDigestKind::Sha256);
    std::string why;
    ASSERT_TRUE(checks.Start(d, "sha256:" + sha256, *worker, false, &why)) << why;
    // A single Poll without waiting: the SHA-256 was computed during the download, so comparing
    // the digits is all there is to do.
    checks.Poll(*worker, [this](std::uint64_t) { return &d; }, [](TDownload&) {});
    EXPECT_FALSE(checks.Running()) << "no request, no thread";
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::Matches);
    EXPECT_EQ(d.checksum.words, "checksum matches");
    ASSERT_TRUE(Check(Other(sha256)));
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::DoesNotMatch);
    EXPECT_EQ(d.checksum.words, "checksum DOES NOT match");
    // Said in the log and in the row's own log.
    EXPECT_EQ(CountOf(trace.lines, "checksum DOES NOT match: SHA-256 " + sha256 + ", expected " + Other(sha256)), 1);
    EXPECT_TRUE(std::find(d.OwnLog().begin(), d.OwnLog().end(),
                          "checksum DOES NOT match: SHA-256 " + sha256 + ", expected " + Other(sha256)) !=
                d.OwnLog().end());
}

TEST_F(ChecksumCheck, AKindTheDownloadDidNotComputeIsReadFromThePublishedFile) {
    // The download was given no checksum and so computed SHA-256 only. MD5 here and SHA-1 below
    // have to be read from the finished file.
    ASSERT_TRUE(Check("md5=" + PatternDigest(TDigestKind::Md5)));
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::Matches);
    ASSERT_TRUE(Check(Other(PatternDigest(TDigestKind::Sha1))));
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::DoesNotMatch);
    // The digest found is kept even though the verdict was a mismatch, and it is the file's real
    // one, not the expected one.
    EXPECT_EQ(d.checksum.DigestOf(TDigestKind::Sha1), PatternDigest(TDigestKind::Sha1));
}

TEST_F(ChecksumCheck, AChecksumFileFromTheServerGivesTheLineOfTheFilesName) {
    TestRoute sums;
    // The line for other.iso comes first and carries a wrong digest, so taking the first line
    // instead of the fitting one would end in a mismatch.
    sums.text = Other(PatternDigest(TDigestKind::Sha256)) + "  other.iso\r\n" + PatternDigest(TDigestKind::Sha256) +
                " *file.iso\r\n";
    http.SetRoute("/SHA256SUMS", sums);
    TestRoute wrong;
    wrong.text = "SHA256 (file.iso) = " + Other(PatternDigest(TDigestKind::Sha256)) + "\n";
    http.SetRoute("/wrong.sums", wrong);
    ASSERT_TRUE(Check(http.Url("/SHA256SUMS")));
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::Matches);
    ASSERT_TRUE(Check(http.Url("/wrong.sums")));
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::DoesNotMatch);
    // One check asks for its checksum file once, and the second check does not fetch the first
    // one's again.
    EXPECT_EQ(http.Requests("/SHA256SUMS").size(), 1u);
}

TEST_F(ChecksumCheck, AChecksumFileThatCannotBeHadGivesNoVerdictAndSaysWhy) {
    http.SetRoute("/gone.sums", TestRoute::Error(404));
    ASSERT_TRUE(Check(http.Url("/gone.sums")));
    // Unknown is a check that ran without an answer. It differs from None, where no check was
    // made, and from a mismatch.
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::Unknown);
    EXPECT_EQ(d.checksum.words, "the checksum file could not be fetched: HTTP 404");
    // One that is far too large is cut off, not collected.
    http.SetRoute("/huge.sums", TestRoute::Pattern(8 * kMaxChecksumFileBytes));
    ASSERT_TRUE(Check(http.Url("/huge.sums")));
    EXPECT_EQ(d.checksum.words, "the checksum file is larger than 1 MiB");
    // A file without a line for this one.
    TestRoute others;
    // Both lines carry the right digest, so only the name can be the reason for refusing. Two
    // lines are needed, as a single one would be taken whatever its name.
    others.text = PatternDigest(TDigestKind::Sha256) + "  a.iso\n" + PatternDigest(TDigestKind::Sha256) + "  b.iso\n";
    http.SetRoute("/others.sums", others);
    ASSERT_TRUE(Check(http.Url("/others.sums")));
    EXPECT_EQ(d.checksum.words, "the checksum file has no line for file.iso");
}

TEST_F(ChecksumCheck, AChecksumFileOnDiskIsReadByItsPath) {
    const std::string sums = Written("sums with spaces.txt", "# sums\n" + PatternDigest(TDigestKind::Sha256) + "  file.iso\n");
    ASSERT_TRUE(Check(sums));
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::Matches);
    ASSERT_TRUE(Check("file://" + sums));
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::Matches);
    // The text has the form of a path, so Start accepts it. That the file is missing comes out
    // only when the check ends, and the earlier Matches must give way to Unknown.
    ASSERT_TRUE(Check(dir + "/missing.sums"));
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::Unknown);
    EXPECT_EQ(d.checksum.words, "the checksum file could not be read: " + dir + "/missing.sums");
}

TEST_F(ChecksumCheck, TextThatIsNoneOfThemStartsNoCheck) {
    std::string why;
    // Refused in Start itself, before anything runs, so the download's verdict stays None and the
    // reason comes back through `why`.
    EXPECT_FALSE(checks.Start(d, "not a checksum", *worker, false, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(checks.Running());
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::None);
}

}  // namespace
