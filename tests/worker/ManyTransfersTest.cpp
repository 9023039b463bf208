// Several transfer records in the one worker loop: posted at once they run
// at once and each stores its own body; a cancel ends only its own
// transfer; a stop ends them all.
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "WorkerFixture.h"
#include "http/TestBody.h"
#include "worker/TransferPort.h"

namespace {

using std::chrono::seconds;

constexpr std::uint64_t kVersionB = 977;  // the second body differs from the first almost everywhere

// The window's download (the worker itself) and one more record, each with
// its own output file.
class ManyTransfers : public WorkerFixture {
protected:
    void SetUp() override {
        WorkerFixture::SetUp();
        otherFd = ::open((dir + "/other").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(otherFd, 0);
        worker->Resume();
    }
    void TearDown() override {
        // The worker ends first: no request of `other` runs once it is gone.
        WorkerFixture::TearDown();
        ::close(otherFd);
    }
    TTransferPort& port() { return *worker; }
    void LoadBoth(const std::string& ownPath, const std::string& otherPath) {
        Load(server.Url(ownPath));
        other.SetJob(server.Url(otherPath), "", "");
        other.SetOutput(otherFd);
    }
    // Posts `cmd` for both records before either can end.
    void PostBoth(std::int32_t cmd) {
        port().Post(*worker, cmd);
        port().Post(other, cmd);
    }
    static bool Idle(const TTransferRecord& r) { return r.command.load(std::memory_order_acquire) == STEP_NONE; }
    static bool Ended(TTransferRecord& r, std::chrono::milliseconds timeout) {
        return WaitUntil([&] { return Idle(r); }, timeout);
    }
    // Empty when the other record's file holds the pattern body of kVersionB.
    std::string CheckOther(std::uint64_t n) {
        std::string bytes(static_cast<std::size_t>(n), '\0');
        if (::pread(otherFd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(n)) return "short file";
        auto bad = TestBody::FirstMismatch(reinterpret_cast<const unsigned char*>(bytes.data()), n, kVersionB);
        return bad ? "first wrong byte at " + std::to_string(*bad) : "";
    }

    TTransferRecord other;
    int otherFd = -1;
};

TestRoute Paced(std::uint64_t length, std::uint64_t piece, int ms, std::uint64_t version = 0) {
    TestRoute route = TestRoute::Pattern(length);
    route.paceBytes = piece;
    route.paceMs = ms;
    route.version = version;
    return route;
}

TEST_F(ManyTransfers, TwoPostedAtOnceRunTogetherAndEachStoresItsOwnBody) {
    // Each body takes at least 8 x 60 ms to send: a loop that ran one
    // transfer after the other would never have both open at the server.
    server.SetRoute("/a", Paced(8 * 32768, 32768, 60));
    server.SetRoute("/b", Paced(8 * 32768 + 5, 32768, 60, kVersionB));
    LoadBoth("/a", "/b");
    PostBoth(STEP_DOWNLOAD_DATA_FIRST);
    ASSERT_TRUE(Ended(*worker, seconds(60)));
    ASSERT_TRUE(Ended(other, seconds(60)));
    for (TTransferRecord* r : {static_cast<TTransferRecord*>(worker.get()), &other}) {
        EXPECT_EQ(r->status.load(std::memory_order_acquire), CURL_TERMINATED);
        EXPECT_EQ(r->step.load(), STEP_DOWNLOAD_DATA_FIRST);
        EXPECT_EQ(r->failed.load(), 0);
        EXPECT_EQ(r->lastResult.load(), 0);
        EXPECT_EQ(r->httpCode.load(), 200);
        EXPECT_EQ(r->lastByte.load(), r->contentLength.load());
    }
    EXPECT_EQ(CheckBody(8 * 32768), "");
    EXPECT_EQ(StoredSize(), 8u * 32768);
    EXPECT_EQ(CheckOther(8 * 32768 + 5), "");
    EXPECT_EQ(worker->contentLength.load(), 8u * 32768);
    EXPECT_EQ(other.contentLength.load(), 8u * 32768 + 5);
    EXPECT_EQ(server.Requests("/a").size(), 1u);
    EXPECT_EQ(server.Requests("/b").size(), 1u);
    EXPECT_EQ(server.MostAtOnce(), 2);
}

TEST_F(ManyTransfers, EachRecordSignalsItsOwnEnd) {
    server.SetRoute("/a", TestRoute::Pattern(1000));
    TestRoute slow = TestRoute::Pattern(100000);
    slow.stallAfter = 10;
    server.SetRoute("/stall", slow);
    LoadBoth("/a", "/stall");
    EXPECT_FALSE(other.RequestEnded().Clear());
    PostBoth(STEP_DOWNLOAD_DATA_FIRST);
    pollfd ended{worker->RequestEnded().fd(), POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 30000), 1);
    EXPECT_EQ(worker->lastByte.load(), 1000u);
    // The stalled one has not ended, and says so.
    EXPECT_FALSE(Idle(other));
    EXPECT_FALSE(other.RequestEnded().Clear());
    port().Cancel(other);
    pollfd otherEnded{other.RequestEnded().fd(), POLLIN, 0};
    ASSERT_EQ(poll(&otherEnded, 1, 30000), 1);
    EXPECT_TRUE(Idle(other));
    EXPECT_EQ(other.lastResult.load(), CURLE_ABORTED_BY_CALLBACK);
}

struct CancelCase {
    const char* name;
    bool cancelOwn;  // the window's download is cancelled, else the other record
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelOne : public ManyTransfers, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelOne, LeavesTheOtherRunningToItsEnd) {
    TestRoute stalled = TestRoute::Pattern(1 << 20);
    stalled.stallAfter = 65536;
    // About 5 s to send: still running well after the cancel was heard.
    TestRoute slow = Paced(50 * 8192, 8192, 100, GetParam().cancelOwn ? kVersionB : 0);
    server.SetRoute("/stall", stalled);
    server.SetRoute("/slow", slow);
    const bool own = GetParam().cancelOwn;
    LoadBoth(own ? "/stall" : "/slow", own ? "/slow" : "/stall");
    TTransferRecord& cancelled = own ? static_cast<TTransferRecord&>(*worker) : other;
    TTransferRecord& going = own ? other : static_cast<TTransferRecord&>(*worker);
    PostBoth(STEP_DOWNLOAD_DATA_FIRST);
    ASSERT_TRUE(WaitUntil([&] { return cancelled.lastByte.load() == 65536; }, seconds(30)));
    if (own) {
        worker->CancelDownload();
    } else {
        port().Cancel(other);
    }
    ASSERT_TRUE(Ended(cancelled, seconds(10)));
    EXPECT_EQ(cancelled.lastResult.load(), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_FALSE(Idle(going)) << "the other transfer ended with the cancelled one";
    ASSERT_TRUE(Ended(going, seconds(60)));
    EXPECT_EQ(going.lastResult.load(), 0);
    EXPECT_EQ(going.failed.load(), 0);
    EXPECT_EQ(going.lastByte.load(), 50u * 8192);
    EXPECT_EQ(own ? CheckOther(50 * 8192) : CheckBody(50 * 8192), "");
    EXPECT_EQ(server.Requests("/slow").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Which, CancelOne,
                         ::testing::Values(CancelCase{"WindowsDownload", true}, CancelCase{"OtherRecord", false}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

TEST_F(ManyTransfers, StopEndsEveryTransferAndPublishesEachEnd) {
    TestRoute stalled = TestRoute::Pattern(1 << 20);
    stalled.stallAfter = 100;
    server.SetRoute("/s1", stalled);
    server.SetRoute("/s2", stalled);
    LoadBoth("/s1", "/s2");
    PostBoth(STEP_DOWNLOAD_DATA_FIRST);
    ASSERT_TRUE(WaitUntil([&] { return worker->lastByte.load() == 100 && other.lastByte.load() == 100; }, seconds(30)));
    worker->Stop();
    ASSERT_TRUE(worker->WaitFor(10000));
    for (TTransferRecord* r : {static_cast<TTransferRecord*>(worker.get()), &other}) {
        EXPECT_EQ(r->status.load(std::memory_order_acquire), CURL_TERMINATED);
        EXPECT_EQ(r->command.load(std::memory_order_acquire), STEP_NONE);
        EXPECT_EQ(r->lastResult.load(), CURLE_ABORTED_BY_CALLBACK);
    }
}

}  // namespace
