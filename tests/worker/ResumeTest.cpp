// Resume requests after dropped connections, reassembled by the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "WorkerFixture.h"

namespace {

using Resume = WorkerFixture;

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
    EXPECT_EQ(worker->lastByte.load(), 5000u);
    EXPECT_EQ(worker->writeOffset.load(), 5000u);
    EXPECT_EQ(worker->contentLength.load(), 5000u);
    EXPECT_EQ(worker->lastResult.load(), 0);
    EXPECT_EQ(CheckBody(5000), "");
}

TEST_F(Resume, PartialBodyStaysCountedAfterTheDrop) {
    auto route = TestRoute::Pattern(5000);
    route.dropAfter = 3000;
    server.SetRoute("/p", route);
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
    route.honourRange = false;
    route.dropAfter = 3000;
    server.SetRoute("/w", route);
    EXPECT_EQ(Download(server.Url("/w")), 2);
    EXPECT_EQ(RangesSent(server), (std::vector<std::string>{"HEAD -", "GET bytes=0-5000", "GET bytes=3000-5000"}));
    EXPECT_EQ(worker->httpCode.load(), 200);
    EXPECT_EQ(worker->lastByte.load(), 5000u);
    EXPECT_EQ(worker->contentLength.load(), 5000u);
    EXPECT_EQ(CheckBody(5000), "");
    EXPECT_TRUE(Logged("range not honoured (status 200): body stored from byte 0"));
}

TEST_F(Resume, HundredMiBWithADropEvery10MiBIsByteExact) {
    constexpr std::uint64_t kSize = 100ull << 20;
    auto route = TestRoute::Pattern(kSize);
    route.dropAfter = 10ull << 20;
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
    EXPECT_EQ(LinesStartingWith("Err: ").size(), 9u);
    auto autoranges = LinesStartingWith("Autorange: ");
    ASSERT_EQ(autoranges.size(), 10u);
    EXPECT_EQ(autoranges[9], "Autorange: " + std::to_string(9ull * (10 << 20)) + "-" + std::to_string(kSize));
    std::printf("100 MiB in 10 requests: %lld ms\n", static_cast<long long>(ms));
}

}  // namespace
