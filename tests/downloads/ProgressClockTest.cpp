// The download's clock decides whether a data request moved it on: each
// GET of these servers ends after a fixed number of bytes (the connection
// dropped), and the fake clock stands still or moves a set time per
// request. So what is judged is exactly "N bytes in T seconds", whatever
// the machine's speed.
#include <filesystem>
#include <ostream>

#include "DownloadFixture.h"
#include "downloads/SequencerState.h"

namespace {

struct ClockCase {
    const char* what;
    std::uint64_t length;
    std::uint64_t bytesPerRequest;  // each GET is cut after this many
    std::chrono::seconds perRequest;
    bool givesUp;
    int dataRequests;  // GETs made in all
};

// Names the case in failure messages.
void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.what;
}

class ProgressByClock : public DownloadFixture, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ProgressByClock, SlowRequestsCountAsNoProgressAndTenOfThemEndTheDownload) {
    const ClockCase& c = GetParam();
    TestRoute route = TestRoute::Pattern(c.length);
    route.dropAfter = c.bytesPerRequest;
    route.dropOn = TestRoute::DropOn::EveryGet;
    http.SetRoute("/slow.bin", route);
    TDownload d;
    DownloadTrace trace;
    Attach(d, trace, http.Url("/slow.bin"));
    clockStep = c.perRequest;
    ASSERT_GT(RunToIdle(d, 400), 0) << "did not end";

    const std::string path = OutDir() + "/slow.bin";
    const std::string slowLine = "slow request: " + std::to_string(c.bytesPerRequest) + " bytes in " +
                                 std::to_string(c.perRequest.count()) + " s, counted as no progress";
    EXPECT_EQ(http.Requests("/slow.bin").size(), static_cast<std::size_t>(c.dataRequests) + 1);  // and the HEAD
    EXPECT_EQ(CountOf(trace.lines, "STEP_DOWNLOAD_DATA"), c.dataRequests - 1);
    EXPECT_EQ(trace.ends, 1);
    if (c.givesUp) {
        EXPECT_EQ(CountOf(trace.lines, slowLine), kMaxIdleRequests);
        EXPECT_TRUE(InOrder(trace.lines, {slowLine, "ERROR: no progress, giving up", "download step 3",
                                          "Download terminated"}));
        EXPECT_TRUE(d.failure.noProgress);
        EXPECT_FALSE(d.finishWrote);
        EXPECT_FALSE(std::filesystem::exists(path));
        // Bytes came all along; they were just too few for the time.
        EXPECT_EQ(d.Counters().lastByte, c.bytesPerRequest * kMaxIdleRequests);
    } else {
        EXPECT_EQ(CountStartingWith(trace.lines, "slow request: "), 0);
        EXPECT_EQ(CountOf(trace.lines, "ERROR: no progress, giving up"), 0);
        EXPECT_FALSE(d.failure.noProgress);
        EXPECT_TRUE(BodyIs(path, c.length));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clock, ProgressByClock,
    ::testing::Values(
        // 100 bytes a minute is a trickle: ten such requests and it is over,
        // although the body is far from done.
        ClockCase{"TrickleOverAMinuteGivesUp", 100000, 100, std::chrono::seconds(61), true, 10},
        // The same bytes in a second each are short requests: they count by
        // their bytes, more than ten in a row, and the body ends whole.
        ClockCase{"SameBytesQuicklyFinish", 1500, 100, std::chrono::seconds(1), false, 15},
        // A minute per request but above the rate (1 KiB/s): progress.
        ClockCase{"EnoughBytesPerMinuteFinish", 200000, 70000, std::chrono::seconds(61), false, 3}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
