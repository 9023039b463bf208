/*
 * Pins the wording and rounding of a download's figures, and the rate measured from its byte
 * counts. The text functions are called on plain numbers, and rows where nothing can be told
 * expect no value instead of a made-up text. The speed meter alone carries state from call to
 * call, so each of its rows gets a new one and feeds it samples in time order. Rows use EXPECT, so
 * one that fails does not hide those after it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "window/ProgressText.h"
#include "downloads/SpeedMeter.h"

namespace {

struct SizeCase {
    std::uint64_t bytes;
    std::string text;
};

// Rounding may move a size to the next unit: 999949 is still 999.9 kB, but 999950 would round to
// 1000.0 kB and so reads 1.0 MB.
TEST(ProgressText, SizesReadInDecimalUnitsWithOneDecimal) {
    const std::vector<SizeCase> cases = {
        {0, "0 B"},           {999, "999 B"},           {1000, "1.0 kB"},
        {1500, "1.5 kB"},     {999949, "999.9 kB"},     {999950, "1.0 MB"},
        {50000000, "50.0 MB"}, {12400000, "12.4 MB"},  {3000000000ull, "3.0 GB"},
        {5368709120ull, "5.4 GB"}, {UINT64_MAX, "18.4 EB"},
    };
    for (const SizeCase& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

struct SpeedCase {
    double rate;
    std::string text;
};

TEST(ProgressText, SpeedsAreSizesPerSecond) {
    const std::vector<SpeedCase> cases = {
        {0, "0 B/s"}, {-5, "0 B/s"}, {512.4, "512 B/s"}, {12400000, "12.4 MB/s"}, {1499.6, "1.5 kB/s"},
    };
    for (const SpeedCase& c : cases) EXPECT_EQ(FormatSpeed(c.rate), c.text) << c.rate;
}

struct DurationCase {
    std::uint64_t seconds;
    std::string text;
};

// Hours are not turned into days: 100000 s is 27 h, 46 min and 40 s.
TEST(ProgressText, DurationsShowMinutesAndSecondsAndHoursFromAnHourOn) {
    const std::vector<DurationCase> cases = {
        {0, "0:00"}, {4, "0:04"}, {83, "1:23"}, {3599, "59:59"}, {3600, "1:00:00"}, {100000, "27:46:40"},
    };
    for (const DurationCase& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

struct LeftCase {
    const char* name;
    std::uint64_t got, length;
    double rate;
    std::optional<std::string> text;
};

// Rounds up so that a running download does not show 0:00: one byte at 1000 B/s still gives 0:01.
// A length of 0 means unknown, and a rate of 0 cannot be divided by.
TEST(ProgressText, TimeLeftRoundsUpAndIsUnknownWithoutLengthOrRate) {
    const std::vector<LeftCase> cases = {
        {"EightyThreeSeconds", 0, 83000, 1000, "1:23 left"},
        {"PartOfASecondRoundsUp", 999, 1000, 1000, "0:01 left"},
        {"HalfDone", 500, 1000, 10, "0:50 left"},
        {"UnknownLength", 500, 0, 1000, std::nullopt},
        {"NoRateYet", 0, 1000, 0, std::nullopt},
        {"NothingLeft", 1000, 1000, 1000, std::nullopt},
        {"CenturiesAreCappedInWords", 0, UINT64_MAX, 1, "100:00:00+ left"},
    };
    for (const LeftCase& c : cases) EXPECT_EQ(TimeLeftText(c.got, c.length, c.rate), c.text) << c.name;
}

// The time taken rounds to the nearest second, unlike the time left: 4.2 gives 0:04 and 4.6 gives
// 0:05.
TEST(ProgressText, DoneTextGivesSizeAndRoundedTime) {
    EXPECT_EQ(DoneText(50000000, 4.2), "50.0 MB in 0:04");
    EXPECT_EQ(DoneText(50000000, 4.6), "50.0 MB in 0:05");
    EXPECT_EQ(DoneText(0, 0), "0 B in 0:00");
    EXPECT_EQ(DoneText(999, 3725), "999 B in 1:02:05");
}

struct PercentCase {
    const char* name;
    std::uint64_t got, length;
    std::optional<int> percent;
};

// Rounds down, so 100 appears only once the announced length is reached. Near the top of 64 bits,
// got * 100 would overflow, and the halved odd maximum lies just under 50.
TEST(ProgressText, PercentOfTheAnnouncedLengthOrBusyWithoutOne) {
    const std::vector<PercentCase> cases = {
        {"Start", 0, 1000, 0},
        {"Quarter", 250, 1000, 25},
        {"JustShortIsNotAHundred", 999, 1000, 99},
        {"Whole", 1000, 1000, 100},
        {"MoreThanAnnounced", 2000, 1000, 100},
        {"NoLength", 12345, 0, std::nullopt},
        {"CountsBeyondFourGiB", 6000000000ull, 12000000000ull, 50},
        {"CountsNearTheTop", UINT64_MAX / 2, UINT64_MAX, 49},
    };
    for (const PercentCase& c : cases) EXPECT_EQ(ProgressPercent(c.got, c.length), c.percent) << c.name;
}

// The bytes are the total so far at that time, not the amount since the last sample.
struct Sample {
    std::int64_t ms;
    std::uint64_t bytes;
};

struct MeterCase {
    const char* name;
    std::vector<Sample> samples;
    double rate;
};

// In the long row only the slow part may count: from 4000 to 8000 ms the total grows by 4000
// bytes, hence 1000 B/s. After a lower count the measuring starts anew there: 100 to 2100 bytes in
// one second gives 2000.
TEST(SpeedMeter, RateOverTheLastFewSeconds) {
    const std::vector<MeterCase> cases = {
        {"NoSampleNoRate", {}, 0},
        {"OneSampleNoRate", {{0, 1000}}, 0},
        {"TooShortASpan", {{0, 0}, {100, 5000}}, 0},
        {"SteadyRate", {{0, 0}, {500, 500}, {1000, 1000}}, 1000},
        // A fast start long ago no longer counts: 4 s at 10 kB/s, then 1 kB/s.
        {"OldSamplesDropOut",
         {{0, 0}, {1000, 10000}, {2000, 20000}, {3000, 30000}, {4000, 40000}, {5000, 41000}, {6000, 42000},
          {7000, 43000}, {8000, 44000}},
         1000},
        // A body that starts again from byte 0 (range not honoured).
        {"LowerCountRestarts", {{0, 0}, {1000, 90000}, {1500, 100}, {2500, 2100}}, 2000},
        {"StalledPeerGivesZero", {{0, 500}, {1000, 500}, {2000, 500}}, 0},
    };
    for (const MeterCase& c : cases) {
        TSpeedMeter meter;
        for (const Sample& s : c.samples) meter.Add(s.ms, s.bytes);
        EXPECT_DOUBLE_EQ(meter.BytesPerSecond(), c.rate) << c.name;
    }
}

}  // namespace
