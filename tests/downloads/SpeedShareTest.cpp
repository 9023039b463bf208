// How a global speed limit is shared by the transfers running at once:
// evenly, each within its own limit, the unused part of a share going to
// the others, and never a share of 0 (which libcurl takes for "none").
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "downloads/SpeedShare.h"

namespace {

struct ShareCase {
    const char* what;
    std::uint64_t global;
    std::vector<std::uint64_t> own;
    std::vector<std::uint64_t> shares;
};

class ShareSpeedLimitTest : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ShareSpeedLimitTest, GivesEachTransferItsShare) {
    const ShareCase& c = GetParam();
    EXPECT_EQ(ShareSpeedLimit(c.global, c.own), c.shares) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareSpeedLimitTest,
    ::testing::Values(
        ShareCase{"no limit at all", 0, {0, 0, 0}, {0, 0, 0}},
        ShareCase{"own limits only", 0, {500, 0, 70}, {500, 0, 70}}, ShareCase{"nothing runs", 1000, {}, {}},
        ShareCase{"one transfer takes it all", 2000000, {0}, {2000000}},
        ShareCase{"three share evenly", 2000000, {0, 0, 0}, {666666, 666667, 666667}},
        ShareCase{"a low own limit leaves the rest to the others", 900, {100, 0, 0}, {100, 400, 400}},
        ShareCase{"an own limit above the even share changes nothing", 900, {0, 5000, 0}, {300, 300, 300}},
        ShareCase{"all own limits low: less than the global in all", 1000, {100, 200}, {100, 200}},
        ShareCase{"the order of the transfers is kept", 1000, {0, 100, 0, 300}, {300, 100, 300, 300}},
        ShareCase{"more transfers than bytes: none gets 0", 2, {0, 0, 0}, {1, 1, 1}},
        ShareCase{"an own limit of the whole stays", 600, {600, 0}, {300, 300}}));

TEST(ShareSpeedLimit, SharesNeverAddUpToMoreThanTheGlobalLimitWhenItCanBeMet) {
    // Every mix of own limits from a small set, for 1 to 5 transfers.
    const std::vector<std::uint64_t> owns{0, 1, 250, 999, 100000};
    for (std::size_t n = 1; n <= 5; ++n) {
        std::vector<std::size_t> pick(n, 0);
        for (;;) {
            std::vector<std::uint64_t> own;
            for (std::size_t p : pick) own.push_back(owns[p]);
            const std::vector<std::uint64_t> shares = ShareSpeedLimit(3000, own);
            ASSERT_EQ(shares.size(), n);
            EXPECT_LE(std::accumulate(shares.begin(), shares.end(), std::uint64_t{0}), 3000u);
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_GE(shares[i], 1u);
                if (own[i] != 0) {
                    EXPECT_LE(shares[i], own[i]);
                }
            }
            std::size_t i = 0;
            while (i < n && ++pick[i] == owns.size()) pick[i++] = 0;
            if (i == n) break;
        }
    }
}

}  // namespace
