// The digests of a download's body through whole jobs: computed as the body
// is written, checked against the digest the job came with, and kept right
// over a pause and a resume from the bytes on disk.
#include <string>

#include "DownloadFixture.h"
#include "checksum/Digest.h"
#include "http/TestBody.h"
#include "downloads/SequencerState.h"

namespace {

std::string PatternDigest(std::uint64_t length, TDigestKind kind) {
    TDigest digest(kind);
    for (std::uint64_t i = 0; i < length; ++i) {
        const unsigned char byte = TestBody::Byte(i);
        digest.Update(&byte, 1);
    }
    return digest.FinishHex();
}

constexpr std::uint64_t kLength = 300000;

class ChecksumRun : public DownloadFixture {};

TEST_F(ChecksumRun, AFinishedBodyHasTheSha256OfItsFileWithoutReadingItBack) {
    http.SetRoute("/body.bin", TestRoute::Pattern(kLength));
    TDownload d;
    DownloadTrace trace;
    Attach(d, trace, http.Url("/body.bin"));
    ASSERT_GE(RunToIdle(d), 0);
    ASSERT_EQ(d.outcome, TDownload::Outcome::Finished);
    const std::string path = OutDir() + "/body.bin";
    ASSERT_TRUE(BodyIs(path, kLength));
    EXPECT_EQ(d.checksum.Sha256(), DigestOfFile(path, TDigestKind::Sha256).value_or("none"));
    EXPECT_EQ(d.checksum.Sha256(), PatternDigest(kLength, TDigestKind::Sha256));
    EXPECT_EQ(d.checksum.readBack, 0u) << "the digest came from the stream";
    EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::None) << "nothing was asked to be checked";
}

struct GivenCase {
    const char* what;
    TDigestKind kind;
    bool right;
    const char* prefix;  // how the kind is named in front of the digits
};

class GivenChecksum : public DownloadFixture, public ::testing::WithParamInterface<GivenCase> {};

TEST_P(GivenChecksum, EndsTheJobAsTheDigestSaysAndKeepsTheFileUnderItsName) {
    const GivenCase& c = GetParam();
    http.SetRoute("/given.bin", TestRoute::Pattern(kLength));
    const std::string right = PatternDigest(kLength, c.kind);
    std::string wrong = right;
    wrong[5] = wrong[5] == '0' ? '1' : '0';
    TDownload d;
    d.texts.checksum = std::string(c.prefix) + (c.right ? right : wrong);
    DownloadTrace trace;
    Attach(d, trace, http.Url("/given.bin"));
    ASSERT_GE(RunToIdle(d), 0);
    const std::string path = OutDir() + "/given.bin";
    // Either way the file stands under its name, whole.
    EXPECT_TRUE(BodyIs(path, kLength));
    EXPECT_EQ(d.endPath, path);
    const std::string name = DigestName(c.kind);
    if (c.right) {
        EXPECT_EQ(d.outcome, TDownload::Outcome::Finished);
        EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::Matches);
        EXPECT_EQ(CountOf(trace.lines, "checksum matches: " + name + " " + right), 1);
    } else {
        EXPECT_EQ(d.outcome, TDownload::Outcome::Failed);
        EXPECT_EQ(d.endWords, "checksum DOES NOT match");
        EXPECT_EQ(d.checksum.verdict, TDownloadChecksum::Verdict::DoesNotMatch);
        EXPECT_EQ(CountOf(trace.lines, "checksum DOES NOT match: " + name + " " + right + ", expected " + wrong), 1);
    }
    EXPECT_TRUE(InOrder(trace.lines, {"download step 3", c.right ? "checksum matches: " + name + " " + right
                                                                 : "checksum DOES NOT match: " + name + " " + right +
                                                                       ", expected " + wrong,
                                      "FINISHED, writing file: " + path}));
    // SHA-256 is always there, whatever kind was asked for.
    EXPECT_EQ(d.checksum.Sha256(), PatternDigest(kLength, TDigestKind::Sha256));
    EXPECT_EQ(d.checksum.readBack, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GivenChecksum,
    ::testing::Values(GivenCase{"Sha256Matches", TDigestKind::Sha256, true, "sha256:"},
                      GivenCase{"Sha256Differs", TDigestKind::Sha256, false, "SHA256="},
                      GivenCase{"Sha1Matches", TDigestKind::Sha1, true, "sha1:"},
                      GivenCase{"Md5Differs", TDigestKind::Md5, false, "md5="},
                      GivenCase{"BareMd5Matches", TDigestKind::Md5, true, ""}),
    [](const ::testing::TestParamInfo<GivenCase>& info) { return std::string(info.param.what); });

TEST_F(ChecksumRun, ABodyResumedFromAnEarlierPartialFileIsDigestedWhole) {
    // The first download stops a third of the way in and is paused, its
    // bytes kept on disk; a second one of the same job resumes from them.
    TestRoute route = TestRoute::Pattern(kLength);
    route.holdAfter = 100000;
    route.release = std::make_shared<std::atomic<bool>>(false);
    http.SetRoute("/resumed.bin", route);
    TDownload first;
    DownloadTrace firstTrace;
    Attach(first, firstTrace, http.Url("/resumed.bin"));
    Pass(first);  // the header request
    ASSERT_TRUE(WaitRequestEnded(first));
    Pass(first);  // the data request, held by the server
    ASSERT_TRUE(Eventually([&] { return first.Counters().bodyBytes >= 100000; }));
    first.Pause(*worker);
    // The held server lets the rest go only once the pause has ended the
    // request: released before, the rest could arrive first and leave the
    // body whole on disk, with nothing to resume.
    ASSERT_TRUE(WaitRequestEnded(first));
    route.release->store(true);
    ASSERT_GE(RunToIdle(first), 0);
    ASSERT_TRUE(first.paused);

    TDownload second;
    DownloadTrace secondTrace;
    Attach(second, secondTrace, http.Url("/resumed.bin"));
    ASSERT_GE(RunToIdle(second), 0);
    ASSERT_EQ(second.outcome, TDownload::Outcome::Finished);
    const std::string path = OutDir() + "/resumed.bin";
    ASSERT_TRUE(BodyIs(path, kLength));
    ASSERT_EQ(CountStartingWith(secondTrace.lines, "resuming from the partial file: "), 1);
    EXPECT_EQ(second.checksum.Sha256(), PatternDigest(kLength, TDigestKind::Sha256));
    // Only the kept bytes were read back, once.
    EXPECT_GT(second.checksum.readBack, 0u);
    EXPECT_LT(second.checksum.readBack, kLength);
    EXPECT_EQ(secondTrace.lines.end() != std::find(secondTrace.lines.begin(), secondTrace.lines.end(),
                                                   "resuming from the partial file: " +
                                                       std::to_string(second.checksum.readBack) + " bytes on disk"),
              true);
}

}  // namespace
