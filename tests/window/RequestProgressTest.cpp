// Which data requests count as moving their download on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>

#include "downloads/RequestProgress.h"

namespace {

using std::chrono::milliseconds;

// The byte counts before and after one request, how long it lasted, and whether it counts as
// progress. The name also ends the test's name, so it must be unique and hold only letters, digits
// or underscores.
struct ProgressCase {
    const char* name;
    std::uint64_t from, to;
    milliseconds lasted;
    bool progress;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the struct
// as raw bytes.
void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.name;
}

// The product's rule: 1 KiB a second over a 60 s window.
constexpr TProgressRule kRule{1024, milliseconds(60000)};

class RequestProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(RequestProgress, CountsBytesAndTheirRate) {
    const ProgressCase& c = GetParam();
    EXPECT_EQ(MadeProgress(c.from, c.to, c.lasted, kRule), c.progress);
}

// Below 60 s one new byte is enough; from 60 s on the rate decides: 1024 * 60 = 61440 bytes pass,
// 61439 do not. From 5000 to 3000 an unsigned difference would wrap to a huge gain, and UINT64_MAX
// / 2 times 1000 does not fit 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestProgress,
    ::testing::Values(
        ProgressCase{"NoByteInAShortRequest", 500, 500, milliseconds(200), false},
        ProgressCase{"NoByteInAFullWindow", 500, 500, milliseconds(60000), false},
        ProgressCase{"BodySentAgainFromZero", 5000, 3000, milliseconds(100), false},
        ProgressCase{"FewBytesBeforeADrop", 0, 4, milliseconds(150), true},
        ProgressCase{"TrickleOfSevenBytesAMinute", 100, 107, milliseconds(60000), false},
        ProgressCase{"TrickleLongerThanTheWindow", 0, 20000, milliseconds(90000), false},
        ProgressCase{"ExactlyTheRate", 0, 61440, milliseconds(60000), true},
        ProgressCase{"OneByteShortOfTheRate", 0, 61439, milliseconds(60000), false},
        ProgressCase{"FastBodyThenAStall", 0, 50u << 20, milliseconds(70000), true},
        ProgressCase{"HugeCountsDoNotOverflow", 0, UINT64_MAX / 2, milliseconds(61000), true}),
    [](const auto& info) { return std::string(info.param.name); });

// In 1100 ms the rate asks for about 1126 bytes, so 3 fail; in 900 ms the window is not reached
// and the same 3 pass.
TEST(RequestProgressRule, AShorterWindowJudgesShorterRequests) {
    const TProgressRule rule{1024, milliseconds(1000)};
    EXPECT_FALSE(MadeProgress(0, 3, milliseconds(1100), rule));
    EXPECT_TRUE(MadeProgress(0, 3, milliseconds(900), rule));
    EXPECT_TRUE(MadeProgress(0, 200000, milliseconds(1100), rule));
}

}  // namespace
