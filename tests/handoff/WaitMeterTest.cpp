// The waiting client's meter line, from the figures its server wrote.
#include <gtest/gtest.h>

#include "handoff/WaitMeter.h"

namespace {

// Pins down, as exact strings, what WaitMeterLine says for a status and how MeterBytes and
// MeterDuration round and change units. Each table row gives a phase, then the bytes done, the
// length and the bytes per second, followed by the line expected. A length of 0 or a speed left
// out drops the parts of the line that depend on it.
struct MeterCase {
    const char* name;
    JobStatus status;
    std::string line;
};

void PrintTo(const MeterCase& c, std::ostream* os) {
    *os << c.name;
}

class MeterLine : public ::testing::TestWithParam<MeterCase> {};

TEST_P(MeterLine, SaysWhatIsKnown) {
    EXPECT_EQ(WaitMeterLine(GetParam().status), GetParam().line);
}

// The 64-bit type matters: 3700 * MiB is 3,879,731,200, more than a 32-bit int holds.
constexpr std::uint64_t MiB = 1024 * 1024;

// Percent is cut, not rounded: 999 of 1000 is 99.9 and shows 99%. Time left goes up: 58 MiB at 10
// MiB/s is 5.8 s and shows 0:06. More bytes than announced makes the length worthless, so percent,
// total and time left all go. At the largest size, multiplying by 100 in 64 bits would overflow,
// yet the line must say 100%.
INSTANTIATE_TEST_SUITE_P(
    Figures, MeterLine,
    ::testing::Values(
        MeterCase{"Waiting", {JobPhase::Waiting}, "waiting in the queue"},
        MeterCase{"PausedWithLength", {JobPhase::Paused, 3 * MiB, 10 * MiB}, "paused, 3.0 MiB of 10.0 MiB"},
        MeterCase{"PausedWithoutLength", {JobPhase::Paused, 512}, "paused, 512 B"},
        MeterCase{"Everything", {JobPhase::Running, 42 * MiB, 100 * MiB, 10 * MiB},
                  " 42%  42.0 MiB of 100.0 MiB  10.0 MiB/s  0:06 left"},
        MeterCase{"PercentNeverRoundsUpToWhole", {JobPhase::Running, 999, 1000}, " 99%  999 B of 1000 B"},
        MeterCase{"TimeLeftRoundsUp", {JobPhase::Running, 0, 1001, 1000}, "  0%  0 B of 1001 B  1000 B/s  0:02 left"},
        MeterCase{"HoursLeft", {JobPhase::Running, 0, 3700 * MiB, MiB}, "  0%  0 B of 3.6 GiB  1.0 MiB/s  1:01:40 left"},
        MeterCase{"NoSpeedYet", {JobPhase::Running, MiB, 4 * MiB}, " 25%  1.0 MiB of 4.0 MiB"},
        MeterCase{"NoLength", {JobPhase::Running, 1536, 0, 2048}, "1.5 KiB  2.0 KiB/s"},
        MeterCase{"MoreThanAnnounced", {JobPhase::Running, 20, 10, 5}, "20 B  5 B/s"},
        MeterCase{"Whole", {JobPhase::Running, 10 * MiB, 10 * MiB, MiB}, "100%  10.0 MiB of 10.0 MiB  1.0 MiB/s  0:00 left"},
        MeterCase{"LargestSize", {JobPhase::Running, 9223372036854775807ull, 9223372036854775807ull}, "100%  8.0 EiB of 8.0 EiB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeterUnits, ChangeUnitWhereTheNumberWouldReachAThousandAndTwentyFour) {
    EXPECT_EQ(MeterBytes(0), "0 B");
    EXPECT_EQ(MeterBytes(1023), "1023 B");
    EXPECT_EQ(MeterBytes(1024), "1.0 KiB");
    // One byte short of a MiB is 1023.999 KiB, which one decimal would show as 1024.0 KiB, so the
    // unit has to follow the rounded number.
    EXPECT_EQ(MeterBytes(MiB - 1), "1.0 MiB");
    EXPECT_EQ(MeterBytes(1536 * MiB), "1.5 GiB");
    EXPECT_EQ(MeterDuration(7), "0:07");
    EXPECT_EQ(MeterDuration(754), "12:34");
    EXPECT_EQ(MeterDuration(3723), "1:02:03");
}

}  // namespace
