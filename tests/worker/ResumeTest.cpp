// Resume requests after dropped connections, reassembled by the worker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "WorkerFixture.h"

namespace {

using Resume = WorkerFixture;

// Lets the server break off or alter its answers and checks that the worker still puts the right
// bytes at the right offsets. Tests either call Download for the whole exchange or Load a job and
// run the header, first data and later data steps one by one, to look at the state in between.
// That state, chiefly lastByte and writeOffset, decides where the next request starts. RangesSent
// flattens the recorded requests into method and range, with "-" for no range, so a whole exchange
// can be compared in order.
std::vector<std::string> RangesSent(const TestHttpServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.Requests()) out.push_back(r.method + " " + r.range.value_or("-"));
    return out;
}

TEST_F(Resume, DropAfter3000Of5000ResumesAt3000) {
    auto route = TestRoute::Pattern(5000);
    route.dropAfter = 3000;
    server.SetRoute("/d", route);
    EXPECT_EQ(Download(server.Url("/d")), 2);
    EXPECT_EQ(LinesStartingWith("Autorange: "),
              (std::vector<std::string>{"Autorange: 0-5000", "Autorange: 3000-5000"}));
    EXPECT_EQ(RangesSent(server), (std::vector<std::string>{"HEAD -", "GET bytes=0-5000", "GET bytes=3000-5000"}));
    EXPECT_EQ(LinesStartingWith("Err: ").size(), 1u);  // the drop
    // lastByte is a count, not an index: 3000 from the first GET plus 2000 from the resume.
    EXPECT_EQ(worker->lastByte.load(), 5000u);
    EXPECT_EQ(worker->writeOffset.load(), 5000u);
    EXPECT_EQ(worker->contentLength.load(), 5000u);
    // The result belongs to the latest request, so the successful resume has replaced the error
    // left by the drop.
    EXPECT_EQ(worker->lastResult.load(), 0);
    EXPECT_EQ(CheckBody(5000), "");
}

TEST_F(Resume, PartialBodyStaysCountedAfterTheDrop) {
    auto route = TestRoute::Pattern(5000);
    route.dropAfter = 3000;
    server.SetRoute("/p", route);
    // The steps are run by hand because Download would go on to the resume and hide the state
    // right after the drop.
    Load(server.Url("/p"), "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA_FIRST));
    EXPECT_EQ(worker->lastByte.load(), 3000u);
    EXPECT_EQ(worker->lastResult.load(), CURLE_PARTIAL_FILE);
    EXPECT_EQ(LinesStartingWith("Err: "),
              std::vector<std::string>{std::string("Err: ") + curl_easy_strerror(CURLE_PARTIAL_FILE)});
    EXPECT_EQ(CheckBody(3000), "");
}

TEST_F(Resume, WholeBodyAnswerToARangeIsStoredFromTheStart) {
    auto route = TestRoute::Pattern(5000);
    // The server ignores the range and sends the body from byte 0 with status 200, also on the
    // resume.
    route.honourRange = false;
    route.dropAfter = 3000;
    server.SetRoute("/w", route);
    EXPECT_EQ(Download(server.Url("/w")), 2);
    EXPECT_EQ(RangesSent(server), (std::vector<std::string>{"HEAD -", "GET bytes=0-5000", "GET bytes=3000-5000"}));
    EXPECT_EQ(worker->httpCode.load(), 200);
    // Appending the second answer would give 3000 + 5000 = 8000; going back to byte 0 gives 5000.
    EXPECT_EQ(worker->lastByte.load(), 5000u);
    EXPECT_EQ(worker->contentLength.load(), 5000u);
    EXPECT_EQ(CheckBody(5000), "");
    EXPECT_TRUE(Logged("range not honoured (status 200): body stored from byte 0"));
}

TEST_F(Resume, HundredMiBWithADropEvery10MiBIsByteExact) {
    constexpr std::uint64_t kSize = 100ull << 20;
    auto route = TestRoute::Pattern(kSize);
    route.dropAfter = 10ull << 20;
    // Every GET is cut after 10 MiB, not just the first, so the 100 MiB need ten GETs.
    route.dropOn = TestRoute::DropOn::EveryGet;
    server.SetRoute("/big.bin", route);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Download(server.Url("/big.bin"), "", "", 15), 10);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(worker->lastByte.load(), kSize);
    EXPECT_EQ(worker->contentLength.load(), kSize);
    EXPECT_EQ(StoredSize(), kSize);
    EXPECT_EQ(CheckBody(kSize), "");
    // Nine errors for ten requests: the tenth asks for exactly the last 10 MiB and completes
    // before the cut matters.
    EXPECT_EQ(LinesStartingWith("Err: ").size(), 9u);
    auto autoranges = LinesStartingWith("Autorange: ");
    ASSERT_EQ(autoranges.size(), 10u);
    // The last request starts at 9 x 10485760 = 94371840, which shows that no earlier drop lost or
    // repeated bytes in the count.
    EXPECT_EQ(autoranges[9], "Autorange: " + std::to_string(9ull * (10 << 20)) + "-" + std::to_string(kSize));
    // The time is printed for information; no expectation depends on it.
    std::printf("100 MiB in 10 requests: %lld ms\n", static_cast<long long>(ms));
}

}  // namespace

namespace {

// How a server may answer a resume from byte 3000 of 5000, and what the
// worker must make of it.
enum class Outcome { Stored, Refused, StartsAgain };
struct RangeAnswerCase {
    const char* name;
    std::int64_t shift;                     // served from 3000 + shift
    // nullopt leaves the header the server would send for the bytes it serves; a value replaces it
    // without changing those bytes.
    std::optional<std::string> contentRange;  // instead of the true one
    Outcome outcome;                        // the answer's bytes are taken, refused, or mean another file
    std::string line;                       // the log line when not taken
};

void PrintTo(const RangeAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class RangeAnswer : public WorkerFixture, public ::testing::WithParamInterface<RangeAnswerCase> {};

TEST_P(RangeAnswer, IsStoredOnlyWhereItsContentRangeSaysItBelongs) {
    const RangeAnswerCase& c = GetParam();
    auto route = TestRoute::Pattern(5000);
    route.dropAfter = 3000;
    route.resumeShift = c.shift;
    route.resumeContentRange = c.contentRange;
    server.SetRoute("/r", route);
    Load(server.Url("/r"));
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA_FIRST));
    // Every case needs exactly 3000 stored bytes before the resume; otherwise the offsets in the
    // table and its error lines would not apply.
    ASSERT_EQ(worker->lastByte.load(), 3000u);
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA));
    if (c.outcome == Outcome::Stored) {
        // An answer that starts early must not be counted twice. With a shift of -400 it covers
        // 2600 to 4999, so the 400 bytes up to 3000 are rewritten and the count ends at 5000, not
        // 5400.
        EXPECT_EQ(worker->lastByte.load(), 5000u);
        EXPECT_EQ(CheckBody(5000), "");
        EXPECT_TRUE(LinesStartingWith("ERROR: ").empty());
    } else if (c.outcome == Outcome::StartsAgain) {
        // Another total is another file: nothing of the old one is kept.
        EXPECT_TRUE(Logged(c.line));
        EXPECT_TRUE(LinesStartingWith("ERROR: ").empty());
        EXPECT_EQ(worker->lastByte.load(), 0u);
        EXPECT_EQ(worker->writeOffset.load(), 0u);
        EXPECT_EQ(worker->contentLength.load(), 6000u);
        EXPECT_EQ(worker->rangeEnd.load(), 6000u);
        EXPECT_EQ(worker->writeError.load(), 0);
        EXPECT_EQ(worker->failed.load(), 0);
    } else {
        EXPECT_EQ(LinesStartingWith("ERROR: "), std::vector<std::string>{c.line});
        EXPECT_EQ(worker->lastByte.load(), 3000u);  // a request without progress
        EXPECT_EQ(worker->writeError.load(), 0);
        // The file has not grown, so the refused bytes were not written anywhere. Storing an
        // answer that starts at 3100 would have left a hole of 100 bytes.
        EXPECT_EQ(StoredSize(), 3000u);
        EXPECT_EQ(CheckBody(3000), "");
    }
}

// A total of 6000 against the known 5000 contradicts the stored part and restarts the file, while
// an unknown total contradicts nothing and is accepted.
INSTANTIATE_TEST_SUITE_P(
    Answers, RangeAnswer,
    ::testing::Values(
        RangeAnswerCase{"AsAsked", 0, std::nullopt, Outcome::Stored, ""},
        RangeAnswerCase{"StartsEarlierOverlapRewritten", -400, std::nullopt, Outcome::Stored, ""},
        RangeAnswerCase{"StartsLater", 100, std::nullopt, Outcome::Refused,
                        "ERROR: server sent bytes 3100-4999, asked from 3000"},
        RangeAnswerCase{"AnotherTotalStartsAgainFromZero", 0, "bytes 3000-4999/6000", Outcome::StartsAgain,
                        "resource changed on the server, starting again from byte 0"},
        RangeAnswerCase{"WholeBodyAsARange", -3000, std::nullopt, Outcome::Stored, ""},
        RangeAnswerCase{"Missing", 0, "", Outcome::Refused,
                        "ERROR: server sent no usable Content-Range, asked from 3000"},
        RangeAnswerCase{"Garbled", 0, "bytes 3000-x/5000", Outcome::Refused,
                        "ERROR: server sent no usable Content-Range, asked from 3000"},
        RangeAnswerCase{"UnknownTotalIsTaken", 0, "bytes 3000-4999/*", Outcome::Stored, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Resume, IfRangeCarriesTheValidatorAndAChangedResourceIsStoredFromZero) {
    auto route = TestRoute::Pattern(5000);
    route.etag = "\"v2\"";
    server.SetRoute("/c", route);
    Load(server.Url("/c"));
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    EXPECT_EQ(worker->Validator(), "\"v2\"");
    // As after a crash: 3000 bytes of an older version recorded on disk.
    ASSERT_EQ(::pwrite(outputFd, std::string(3000, 'o').data(), 3000, 0), 3000);
    // This has to follow the header step, which has just set the validator to "v2". The older
    // value makes the If-Range condition fail, so the server answers with the whole body instead
    // of the range.
    worker->SetValidator("\"v1\"");
    // Both offsets are set to the same 3000, as they would stand after a partial download, and the
    // data step then asks from there.
    worker->lastByte.store(3000);
    worker->writeOffset.store(3000);
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA));
    const auto requests = server.Requests("/c");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range.value_or("-"), "bytes=3000-5000");
    EXPECT_EQ(requests[1].ifRange.value_or("-"), "\"v1\"");
    EXPECT_TRUE(Logged("range not honoured (status 200): body stored from byte 0"));
    EXPECT_EQ(worker->lastByte.load(), 5000u);
    // The old bytes were all the letter o, so any part of them left in the first 3000 would show
    // up here as a mismatch.
    EXPECT_EQ(CheckBody(5000), "");
}

}  // namespace
