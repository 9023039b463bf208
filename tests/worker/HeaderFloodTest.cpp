// A server that sends many header lines: the first of each response are
// logged, the rest counted in one line, and every line is still read.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "WorkerFixture.h"
#include "worker/HeaderLineCap.h"

namespace {

// The HEADER lines of one response in the log, and the count line after them.
struct ResponseLog {
    int headerLines = 0;
    std::string countLine;
};

std::vector<ResponseLog> ResponsesIn(const std::vector<std::string>& log, std::size_t from) {
    std::vector<ResponseLog> out;
    for (std::size_t i = from; i < log.size(); ++i) {
        const std::string& l = log[i];
        if (l.rfind("HEADER: HTTP/", 0) == 0) out.emplace_back();
        if (out.empty()) continue;
        if (l.rfind("HEADER: ", 0) == 0) {
            ++out.back().headerLines;
        } else if (l.rfind("... ", 0) == 0) {
            out.back().countLine = l;
        }
    }
    return out;
}

struct FloodCase {
    const char* name;
    int beyondCap;  // the first response's lines minus the cap
};

void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderFlood : public WorkerFixture, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(HeaderFlood, FirstLinesLoggedTheRestCountedEveryLineRead) {
    constexpr int kCap = THeaderLineCap::kMaxLoggedLines;
    // The same answer without extra lines: how many the server sends of its own.
    server.SetRoute("/plain", TestRoute::Pattern(100));
    ASSERT_EQ(Download(server.Url("/plain")), 1);
    const std::vector<ResponseLog> plain = ResponsesIn(Log(), 0);
    ASSERT_EQ(plain.size(), 2u);  // the header request and the data request
    const std::size_t before = Log().size();

    // Extra lines, and after them the name and (the server's own, last) the
    // length: both must still be taken however many lines came first.
    TestRoute chatty = TestRoute::Pattern(100);
    const int extra = kCap + GetParam().beyondCap - plain[0].headerLines - 1;
    ASSERT_GE(extra, 0);
    for (int i = 0; i < extra; ++i) chatty.headers.emplace_back("X-Filler-" + std::to_string(i), "v");
    chatty.headers.emplace_back("Content-Disposition", "attachment; filename=\"late.bin\"");
    server.SetRoute("/chatty", chatty);
    ASSERT_EQ(Download(server.Url("/chatty")), 1);

    EXPECT_EQ(CheckBody(100), "");
    EXPECT_EQ(worker->contentLength.load(), 100u);
    EXPECT_EQ(worker->DispositionName(), "late.bin");
    const std::vector<ResponseLog> seen = ResponsesIn(Log(), before);
    ASSERT_EQ(seen.size(), 2u);
    for (std::size_t r = 0; r < seen.size(); ++r) {
        const int sent = plain[r].headerLines + extra + 1;
        EXPECT_EQ(seen[r].headerLines, std::min(sent, kCap)) << "response " << r;
        EXPECT_EQ(seen[r].countLine,
                  sent > kCap ? "... " + std::to_string(sent - kCap) + " more header lines" : "")
            << "response " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderFlood,
                         ::testing::Values(FloodCase{"FarUnderTheCap", -150}, FloodCase{"ExactlyTheCap", 0},
                                           FloodCase{"OneOverTheCap", 1}, FloodCase{"ThreeHundredLines", 100},
                                           FloodCase{"FiveThousandLines", 4800}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
