// A request bounded as a segment stores exactly its own range of the
// download's version and ends cleanly at its end, even when the server
// sends on; any other answer stores nothing and says why. And the header
// facts a split depends on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "WorkerFixture.h"
#include "http/TestBody.h"
#include "worker/ResponseFacts.h"
#include "worker/TransferPort.h"

namespace {

// 1048576 bytes, so the last valid offset is 1048575. The routes and the segment's contentLength
// share this value and have to agree.
constexpr std::uint64_t kLength = 1 << 20;

class SegmentAnswer : public WorkerFixture {
protected:
    void SetUp() override {
        WorkerFixture::SetUp();
        // The worker is already running when a test posts its segment, so PostSegment needs no
        // further call to get it going.
        worker->Resume();
    }
    // A segment of the body at `path`: [from, end), asking through `askedLast`.
    void PostSegment(const std::string& path, std::uint64_t from, std::uint64_t end, std::uint64_t askedLast) {
        segment.SetJob(server.Url(path), "", "");
        segment.contentLength.store(kLength);
        // The quotes are part of the entity tag. This value goes out as If-Range and has to match
        // the route's etag for the range to be honoured.
        segment.SetValidator("\"v1\"");
        // Progress starts at the segment's first byte, not at 0: a segment from 300000 that stores
        // nothing still reads 300000 afterwards.
        segment.lastByte.store(from);
        segment.writeOffset.store(from);
        // The two ends count differently. rangeEnd is the last byte asked for, inclusive, while
        // segmentEnd is one past the last byte to store: 499999 and 500000 describe the same end.
        segment.rangeEnd.store(askedLast);
        segment.segmentEnd.store(end);
        segment.SetOutput(outputFd);
        // Posting comes last, since the worker's thread may take up the record at once and needs
        // the fields set above.
        worker->Post(segment, STEP_DOWNLOAD_DATA);
    }
    // The command goes back to STEP_NONE for a refused segment as well as for a stored one, so
    // this says only that the worker is done. False means that 20 seconds went by.
    bool Ended() {
        return WaitUntil([&] { return segment.command.load(std::memory_order_acquire) == STEP_NONE; },
                         std::chrono::seconds(20));
    }
    // Empty when the file holds the body's bytes [from, end) and nothing else.
    std::string Holds(std::uint64_t from, std::uint64_t end) {
        // The size must equal end, not end - from, because the bytes are written at their own
        // offsets and leave a gap in front. A byte stored past the end shows up here. What lies
        // before `from` is not compared.
        if (StoredSize() != end) return "file size " + std::to_string(StoredSize());
        std::string bytes(static_cast<std::size_t>(end - from), '\0');
        if (::pread(outputFd, bytes.data(), bytes.size(), static_cast<off_t>(from)) != static_cast<ssize_t>(bytes.size()))
            return "short read";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The expected byte depends on the absolute offset, so data written at a shifted place
            // fails. The cast matters where char is signed: a stored 0x80 would otherwise compare
            // as -128.
            if (static_cast<unsigned char>(bytes[i]) != TestBody::Byte(from + i)) return "wrong byte at " + std::to_string(from + i);
        }
        return "";
    }
    // The worker's thread updates this record while the test waits, so the results are read only
    // after Ended().
    TTransferRecord segment;
};

TEST_F(SegmentAnswer, StoresItsRangeAndEndsCleanlyAtItsEnd) {
    TestRoute route = TestRoute::Pattern(kLength);
    route.etag = "\"v1\"";
    server.SetRoute("/b", route);
    PostSegment("/b", 300000, 500000, 499999);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(segment.lastResult.load(), 0);
    EXPECT_EQ(segment.failed.load(), 0);
    // lastByte is one past the last byte stored: 200000 bytes from 300000 on end at 500000.
    EXPECT_EQ(segment.lastByte.load(), 500000u);
    EXPECT_EQ(Holds(300000, 500000), "");
    const auto requests = server.Requests("/b");
    // A single request: the segment brings its length and validator with it, so no HEAD comes
    // first.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=300000-499999");
    // If-Range lets the server send the part only while the tag still matches, and the whole body
    // otherwise.
    EXPECT_EQ(requests[0].ifRange, "\"v1\"");
}

TEST_F(SegmentAnswer, AServerThatSendsOnIsCutAtTheSegmentsEnd) {
    TestRoute route = TestRoute::Pattern(kLength);
    route.etag = "\"v1\"";
    server.SetRoute("/b", route);
    // Asked to the end, bounded at 600000: as a connection whose range
    // another one took the rest of.
    PostSegment("/b", 100000, 600000, kLength);
    ASSERT_TRUE(Ended());
    // The worker stops with body bytes still to come, yet the result has to be the same 0 as for
    // an answer that ended by itself.
    EXPECT_EQ(segment.lastResult.load(), 0) << "a segment's end is a clean end";
    EXPECT_EQ(segment.lastByte.load(), 600000u);
    EXPECT_EQ(Holds(100000, 600000), "");
    // libcurl reports this write error when a write callback takes fewer bytes than it was handed.
    // The cut at the segment's end must not show up in the log as one.
    EXPECT_FALSE(Logged("Err: Failed writing received data to disk/application"));
}

// `shape` turns a well-behaved route into the answer to be refused; `refused` and `line` are the
// reason code and the log line expected for it.
struct RefusedCase {
    const char* name;
    void (*shape)(TestRoute& route);
    std::int32_t refused;
    const char* line;
};

class SegmentRefused : public SegmentAnswer, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SegmentRefused, StoresNothingAndSaysWhy) {
    TestRoute route = TestRoute::Pattern(kLength);
    route.etag = "\"v1\"";
    // The route starts out as a correct "v1" answer, so a case needs to change only what makes it
    // wrong.
    GetParam().shape(route);
    server.SetRoute("/b", route);
    PostSegment("/b", 300000, 500000, 499999);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(segment.refused.load(), GetParam().refused);
    // Still the starting offset: a refused answer must not count as progress, or its bytes would
    // be missing from the file later.
    EXPECT_EQ(segment.lastByte.load(), 300000u);
    EXPECT_EQ(StoredSize(), 0u) << "bytes of another answer were stored";
    EXPECT_TRUE(Logged(GetParam().line)) << GetParam().line;
}

// WholeBody and OtherVersionWhole both get a full body, and the tag tells them apart: the same
// "v1" is a misfit, "v2" a changed resource. OtherVersion ignores If-Range and sends the right
// range of the wrong version, so only the tag gives it away. The shifts of 10 and -10 turn the
// start 300000 into 300010 and 299990, and both directions are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentRefused,
    ::testing::Values(
        RefusedCase{"WholeBody", [](TestRoute& r) { r.honourRange = false; }, REFUSED_MISFIT,
                    "segment answered with status 200, not the bytes asked from 300000"},
        RefusedCase{"OtherVersion", [](TestRoute& r) { r.etag = "\"v2\""; r.ignoreIfRange = true; }, REFUSED_CHANGED,
                    "resource changed on the server, starting again from byte 0"},
        RefusedCase{"OtherVersionWhole", [](TestRoute& r) { r.etag = "\"v2\""; }, REFUSED_CHANGED,
                    "resource changed on the server, starting again from byte 0"},
        RefusedCase{"LaterStart", [](TestRoute& r) { r.resumeShift = 10; }, REFUSED_MISFIT,
                    "ERROR: server sent bytes 300010-499999, asked from 300000"},
        RefusedCase{"EarlierStart", [](TestRoute& r) { r.resumeShift = -10; }, REFUSED_MISFIT,
                    "ERROR: server sent bytes 299990-499999, asked from 300000"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FactCase {
    const char* line;
    bool encoded;
    // Seconds to wait, or nullopt when the line gives no usable number.
    std::optional<std::int64_t> retryAfter;
};

class HeaderFact : public ::testing::TestWithParam<FactCase> {};

// Each line goes through both readers, so a line meant for one also shows that the other leaves it
// alone.
TEST_P(HeaderFact, IsReadFromItsLine) {
    EXPECT_EQ(IsContentEncoding(GetParam().line), GetParam().encoded) << GetParam().line;
    EXPECT_EQ(ParseRetryAfter(GetParam().line), GetParam().retryAfter) << GetParam().line;
}

// Names match in any case and as a whole, so neither an "X-" in front nor a "-Not" behind is
// accepted. Identity and an empty value mean no encoding. A wait is capped at 86400 seconds, one
// day, so 99999999 becomes 86400; a date or a negative number gives nothing.
INSTANTIATE_TEST_SUITE_P(Lines, HeaderFact,
                         ::testing::Values(FactCase{"Content-Encoding: gzip\r\n", true, std::nullopt},
                                           FactCase{"content-encoding:br\r\n", true, std::nullopt},
                                           FactCase{"Content-Encoding: identity\r\n", false, std::nullopt},
                                           FactCase{"Content-Encoding: IDENTITY\r\n", false, std::nullopt},
                                           FactCase{"Content-Encoding: \r\n", false, std::nullopt},
                                           FactCase{"X-Content-Encoding: gzip\r\n", false, std::nullopt},
                                           FactCase{"Retry-After: 5\r\n", false, 5},
                                           FactCase{"retry-after:120\r\n", false, 120},
                                           FactCase{"Retry-After: 99999999\r\n", false, 86400},
                                           FactCase{"Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n", false,
                                                    std::nullopt},
                                           FactCase{"Retry-After: -1\r\n", false, std::nullopt},
                                           FactCase{"Retry-After-Not: 5\r\n", false, std::nullopt}));

}  // namespace
