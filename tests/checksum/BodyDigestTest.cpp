/*
 * Drives TBodyDigest against a real temporary file and compares its result with a one-shot digest
 * of the same bytes. A body here is made of bytes written now and reported through Wrote, bytes of
 * an earlier run announced with Keep, or bytes on disk that were not announced. Finish then gets
 * the file and the body's length and yields the digests. Two counters pin down the cost: Covered
 * tells how far from byte zero the running digest has got, ReadBack how many bytes had to come
 * from the file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

#include "base/UniqueFd.h"
#include "checksum/BodyDigest.h"

namespace {

// The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on each
// run. Random content also makes a block digested twice or at the wrong offset change the result,
// which a constant fill could hide.
std::string Bytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xff);
    return out;
}

// The reference result: the whole body in a single Update, with no file, offsets or catching up
// involved.
std::string DigestOf(const std::string& bytes, TDigestKind kind = TDigestKind::Sha256) {
    TDigest digest(kind);
    digest.Update(bytes.data(), bytes.size());
    return digest.FinishHex();
}

// A file on disk and the digest of what is written into it, as the
// worker's write path feeds it: every write goes to the file at its offset
// and then into the digest.
class BodyDigestFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/hopvane-body-digest-XXXXXX";
        // mkstemp replaces the X's inside path_ itself, so from here on path_ is the real name
        // that TearDown unlinks and DigestOfFile opens.
        fd_.reset(::mkstemp(path_.data()));
        ASSERT_TRUE(fd_);
    }
    void TearDown() override { ::unlink(path_.c_str()); }

    // Writes `bytes` at `offset` in chunks of `chunk`, telling `digest`.
    void Write(TBodyDigest& digest, const std::string& bytes, std::uint64_t offset, std::size_t chunk = 16384) {
        for (std::size_t done = 0; done < bytes.size(); done += chunk) {
            // The last chunk may be short: 3 MiB + 17 bytes go out as 192 chunks of 16384 and one
            // of 17.
            const std::size_t n = std::min(chunk, bytes.size() - done);
            ASSERT_EQ(::pwrite(fd_.get(), bytes.data() + done, n, static_cast<off_t>(offset + done)),
                      static_cast<ssize_t>(n));
            // Wrote gets the descriptor because it may read earlier bytes back through it, so what
            // it is told about must be on disk first.
            digest.Wrote(fd_.get(), bytes.data() + done, n, offset + done);
        }
    }
    // Bytes put on disk without the digest seeing them (an earlier run).
    void WriteBehind(const std::string& bytes, std::uint64_t offset) {
        ASSERT_EQ(::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::string Sha256Of(TBodyDigest& digest, std::uint64_t length) {
        const auto digests = digest.Finish(fd_.get(), length);
        // An empty list stands for "no digest". Otherwise SHA-256 is the first entry, also when an
        // extra kind was asked for.
        return digests.empty() ? std::string() : digests.front().second;
    }

    std::string path_;
    TUniqueFd fd_;
};

TEST_F(BodyDigestFile, AFreshBodyIsDigestedAsItIsWrittenAndNeverReadBack) {
    const std::string body = Bytes(3 * 1024 * 1024 + 17, 1);
    TBodyDigest digest;
    Write(digest, body, 0);
    // Asked before Finish: each chunk began where the one before ended, so nothing is left for
    // Finish to read.
    EXPECT_EQ(digest.Covered(), body.size());
    EXPECT_EQ(Sha256Of(digest, body.size()), DigestOf(body));
    EXPECT_EQ(digest.ReadBack(), 0u);
}

TEST_F(BodyDigestFile, AResumedBodyReadsItsKeptPrefixBackOnce) {
    const std::string body = Bytes(2 * 1024 * 1024, 2);
    const std::size_t kept = 700000;
    WriteBehind(body.substr(0, kept), 0);
    TBodyDigest digest;
    // Keep gets no descriptor and so can only note the range. The reading falls to the first write
    // at 700000, which cannot be digested before the bytes in front of it.
    digest.Keep(kept);
    Write(digest, body.substr(kept), kept);
    EXPECT_EQ(digest.Covered(), body.size()) << "the stream went on past the prefix";
    EXPECT_EQ(Sha256Of(digest, body.size()), DigestOf(body));
    EXPECT_EQ(digest.ReadBack(), kept);
}

TEST_F(BodyDigestFile, AKeptPrefixLargerThanOneCatchUpIsReadAFewMegabytesPerWrite) {
    // Five bytes more than three shares: three writes read a share each and a fourth the last five
    // bytes. The chunks that arrive meanwhile land ahead of the digest and must be read too, hence
    // the room of five chunks in the upper bound below.
    const std::size_t kept = 3 * TBodyDigest::kCatchUpPerWrite + 5;
    const std::string body = Bytes(kept + 1024 * 1024, 3);
    WriteBehind(body.substr(0, kept), 0);
    TBodyDigest digest;
    digest.Keep(kept);
    Write(digest, body.substr(kept, 16384), kept);
    EXPECT_EQ(digest.Covered(), TBodyDigest::kCatchUpPerWrite) << "one write reads at most its share back";
    Write(digest, body.substr(kept + 16384), kept + 16384);
    EXPECT_EQ(Sha256Of(digest, body.size()), DigestOf(body));
    // What arrived while the prefix was still being read is read back too,
    // but nothing is read twice.
    EXPECT_LT(digest.ReadBack(), kept + 5 * 16384);
    EXPECT_GE(digest.ReadBack(), kept);
}

TEST_F(BodyDigestFile, ABodyStartedAgainFromByteZeroIsDigestedAsTheNewOne) {
    const std::string first = Bytes(900000, 4);
    const std::string second = Bytes(600000, 5);
    TBodyDigest digest;
    Write(digest, first, 0);
    Write(digest, second, 0);
    // Bytes 600000 to 899999 of the first body are still on disk, so the file is cut to the new
    // body's length.
    ASSERT_EQ(::ftruncate(fd_.get(), static_cast<off_t>(second.size())), 0);
    EXPECT_EQ(Sha256Of(digest, second.size()), DigestOf(second));
    // Zero shows that the write at offset 0 began a new stream. A digest that merely gave up on
    // the old one would have to read the 600000 bytes from the file.
    EXPECT_EQ(digest.ReadBack(), 0u);
}

TEST_F(BodyDigestFile, AnOverlapRewrittenWithOtherBytesCountsTheBytesOnDisk) {
    std::string body = Bytes(400000, 6);
    TBodyDigest digest;
    Write(digest, body, 0);
    const std::string tail = Bytes(300000, 7);
    // Replaces bytes 250000 to 399999, already digested, and goes on to 550000. A running digest
    // cannot take bytes back, so it has to start over: the 250000 bytes in front are read from the
    // file, the new tail comes from the stream.
    Write(digest, tail, 250000);
    body = body.substr(0, 250000) + tail;
    EXPECT_EQ(Sha256Of(digest, body.size()), DigestOf(body));
    EXPECT_EQ(digest.ReadBack(), 250000u);
}

TEST_F(BodyDigestFile, BytesWrittenOutOfOrderAreReadBackOnlyAtTheFinish) {
    const std::string body = Bytes(500000, 8);
    TBodyDigest digest;
    // The back half first: nothing before it is known to be written yet.
    Write(digest, body.substr(250000), 250000);
    EXPECT_EQ(digest.Covered(), 0u);
    Write(digest, body.substr(0, 250000), 0);
    // The front half ends where the back half begins, yet Covered stays at 250000: no further
    // write follows that could trigger the catching up, so Finish reads the other 250000.
    EXPECT_EQ(digest.Covered(), 250000u);
    EXPECT_EQ(Sha256Of(digest, body.size()), DigestOf(body));
    EXPECT_EQ(digest.ReadBack(), 250000u);
}

TEST_F(BodyDigestFile, GivesTheExtraKindBesideSha256) {
    const std::string body = Bytes(100000, 9);
    TBodyDigest digest(TDigestKind::Md5);
    Write(digest, body, 0);
    const auto digests = digest.Finish(fd_.get(), body.size());
    ASSERT_EQ(digests.size(), 2u);
    EXPECT_EQ(digests[0], std::make_pair(TDigestKind::Sha256, DigestOf(body)));
    EXPECT_EQ(digests[1], std::make_pair(TDigestKind::Md5, DigestOf(body, TDigestKind::Md5)));
}

TEST_F(BodyDigestFile, AFileShorterThanTheBodyGivesNoDigest) {
    const std::string body = Bytes(1000, 10);
    WriteBehind(body, 0);
    TBodyDigest digest;
    // The file holds the 1000 kept bytes but Finish is asked for 2000. A digest of the shorter
    // file would look valid, so the result must be empty.
    digest.Keep(1000);
    EXPECT_TRUE(digest.Finish(fd_.get(), 2000).empty());
}

TEST_F(BodyDigestFile, ABodyCutBelowWhatTheStreamSawIsReadFromTheFile) {
    const std::string body = Bytes(5000, 11);
    TBodyDigest digest;
    Write(digest, body, 0);
    ASSERT_EQ(::ftruncate(fd_.get(), 3000), 0);
    // The stream's state already includes bytes 3000 to 4999 and cannot be used for the shorter
    // length.
    EXPECT_EQ(Sha256Of(digest, 3000), DigestOf(body.substr(0, 3000)));
}

TEST_F(BodyDigestFile, AWholeBodyFromAnEarlierRunIsReadWhole) {
    const std::string body = Bytes(70000, 12);
    WriteBehind(body, 0);
    TBodyDigest digest;
    // Neither Keep nor Wrote was called, so Finish alone has to find the bytes, going by the
    // length it is given.
    EXPECT_EQ(Sha256Of(digest, body.size()), DigestOf(body));
    EXPECT_EQ(digest.ReadBack(), body.size());
    EXPECT_EQ(DigestOfFile(path_, TDigestKind::Sha256), DigestOf(body));
}

}  // namespace

namespace {

TEST_F(BodyDigestFile, TwoConnectionsSideBySideAreReadBackOnlyWhereTheSecondRanAhead) {
    // One connection fetches [0, 100000), another [100000, 300000), their
    // chunks arriving in turn: the second one's first bytes come before the
    // digest has reached them, and only those are read back.
    const std::string body = Bytes(300000, 13);
    TBodyDigest digest;
    const std::size_t chunk = 10000;
    for (std::size_t i = 0; i < 20; ++i) {
        // The first connection has ten chunks and is done after i = 9, the second has twenty. In
        // that last shared round the first brings the digest to 100000, then the second writes at
        // 190000. The nine chunks from 100000 to 189999 are read back, and from 190000 on the
        // stream is enough.
        if (i < 10) Write(digest, body.substr(i * chunk, chunk), i * chunk);
        Write(digest, body.substr(100000 + i * chunk, chunk), 100000 + i * chunk);
    }
    EXPECT_EQ(digest.Covered(), body.size()) << "caught up while the second went on";
    EXPECT_EQ(Sha256Of(digest, body.size()), DigestOf(body));
    // The nine chunks the second wrote before the first one ended.
    EXPECT_EQ(digest.ReadBack(), 9 * chunk);
}

TEST_F(BodyDigestFile, KeptRangesBeyondAGapAreReadOnceTheGapIsFilled) {
    const std::string body = Bytes(400000, 14);
    // From before: [0, 50000) and [200000, 400000); the gap comes now.
    WriteBehind(body.substr(0, 50000), 0);
    WriteBehind(body.substr(200000), 200000);
    TBodyDigest digest;
    digest.Keep(0, 50000);
    digest.Keep(200000, 400000);
    // The first chunk needs the kept 50000 bytes read back, and the rest of the gap is digested as
    // it is written. Covered stops at 200000 because no write comes after it, so Finish reads the
    // second range: 50000 + 200000 = 250000 bytes.
    Write(digest, body.substr(50000, 150000), 50000);
    EXPECT_EQ(digest.Covered(), 200000u);
    EXPECT_EQ(Sha256Of(digest, body.size()), DigestOf(body));
    EXPECT_EQ(digest.ReadBack(), 250000u);
}

}  // namespace
