// The status line: its exact text, and when a tick writes it.
#include <gtest/gtest.h>

#include <ostream>

#include "ServerForm.h"
#include "handoff/ProcessState.h"
#include "window/StatusLine.h"
#include "worker/UThreadCurl.h"

// Checks the status text in two ways: the formatter alone with fixed counts, then the label that a
// tick fills in. The formatter cases pin the exact wording and the whole percent, up to the ends
// of the 64-bit range. The window test puts counts into the current record itself, so that no
// transfer is needed to reach known numbers.
struct StatusCase {
    std::uint64_t contentLength;
    std::int32_t queued;
    std::uint64_t lastByte;
    const char* text;
};

// Test names show the counts, not the bytes of the case.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << "length " << c.contentLength << " queued " << c.queued << " last byte " << c.lastByte;
}

class StatusLine : public ::testing::TestWithParam<StatusCase> {};

// The percent is cut, not rounded: 2 of 3 bytes shows 66%.
TEST_P(StatusLine, ShowsCountsAndWholePercent) {
    const StatusCase& c = GetParam();
    EXPECT_EQ(FormatStatusLine(c.contentLength, c.queued, c.lastByte), c.text);
}

// A length of 0 is reckoned as 1000 bytes, which avoids a division by zero: 12345 * 100 / 1000
// gives 1234%. In the largest cases the last byte times 100 does not fit in 64 bits, so a plain
// multiplication would give a wrong percent.
INSTANTIATE_TEST_SUITE_P(
    Counts, StatusLine,
    ::testing::Values(
        StatusCase{2000, 2, 500, "Content-Length : 2000 , que: 2, last byte: 500, progress: 25%"},
        StatusCase{0, 0, 12345, "Content-Length : 0 , que: 0, last byte: 12345, progress: 1234%"},
        StatusCase{3, 0, 2, "Content-Length : 3 , que: 0, last byte: 2, progress: 66%"},
        StatusCase{4294967295u, 0, 4294967295u,
                   "Content-Length : 4294967295 , que: 0, last byte: 4294967295, progress: 100%"},
        StatusCase{4294967295u, 7, 4294967294u,
                   "Content-Length : 4294967295 , que: 7, last byte: 4294967294, progress: 99%"},
        StatusCase{0, 0, 4294967295u,
                   "Content-Length : 0 , que: 0, last byte: 4294967295, progress: 429496729%"},
        StatusCase{1, 0, 4294967295u,
                   "Content-Length : 1 , que: 0, last byte: 4294967295, progress: 429496729500%"},
        StatusCase{100, -1, 0, "Content-Length : 100 , que: -1, last byte: 0, progress: 0%"},
        StatusCase{6442450944u, 0, 3221225472u,
                   "Content-Length : 6442450944 , que: 0, last byte: 3221225472, progress: 50%"},
        StatusCase{
            9223372036854775807u, 0, 9223372036854775806u,
            "Content-Length : 9223372036854775807 , que: 0, last byte: 9223372036854775806, progress: 99%"},
        StatusCase{
            0, 0, 18446744073709551615u,
            "Content-Length : 0 , que: 0, last byte: 18446744073709551615, progress: 1844674407370955161%"}));

class StatusLineTick : public ServerForm {};

TEST_F(StatusLineTick, IdleTickShowsTheWorkersCountsAndTheWaitingJobs) {
    EXPECT_EQ(form->Label1.Caption(), "Label1");
    // Paused, so the posted jobs stay in the queue and are counted.
    form->cbPause.SetChecked(true);
    Post({"http://127.0.0.1:9/a"});
    Tick();
    Post({"http://127.0.0.1:9/b"});
    // Stored between the ticks, so the next pass reads them: 500 of 2000 is 25%.
    form->Downloads().Current().Record().contentLength.store(2000);
    form->Downloads().Current().Record().lastByte.store(500);
    Tick();
    EXPECT_EQ(form->Label1.Caption(), "Content-Length : 2000 , que: 2, last byte: 500, progress: 25%");
}
