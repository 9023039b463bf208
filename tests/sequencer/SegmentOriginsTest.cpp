// Where the connections of a download fetched in segments go: every
// segment asks the final URL of the first request when redirects were
// followed, the job's URL otherwise; and however many downloads run at
// once, one host is never asked over more than 16 connections at a time.
// Counted at the servers.
#include <fstream>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "support/ScopedEnv.h"

namespace {

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kLength = 12 * kMiB;

TestRoute Paced(std::uint64_t length) {
    TestRoute r = TestRoute::Pattern(length);
    r.etag = "\"v1\"";
    // About 1.6 MiB/s per connection.
    r.paceBytes = 64u << 10;
    r.paceMs = 40;
    return r;
}

int Gets(const std::vector<RecordedRequest>& requests, bool ranged) {
    int n = 0;
    for (const RecordedRequest& r : requests) n += r.method == "GET" && (!ranged || r.range) ? 1 : 0;
    return n;
}

class SegmentsAt : public ServerForm {
protected:
    void BeforeShow() override {
        std::ofstream(dir + "/hopvane.ini") << "[config]\nmaxconnections=" << connections << "\nmaxdownloads=" << downloads
                                            << "\n";
    }
    bool TickUntil(const std::function<bool()>& done) {
        return Eventually(
            [&] {
                Tick();
                return done();
            },
            std::chrono::seconds(90));
    }
    bool AllEnded() {
        return TickUntil([&] {
            return form->Downloads().ActiveCount() == 0 && form->Downloads().WaitingCount() == 0;
        });
    }
    std::string Log() const { return NewLog().join("\n").toStdString(); }

    int connections = 8;
    int downloads = 1;
    ScopedEnv env{{{"HOPVANE_TEST_SEGMENT_BYTES", std::string("262144")}}};
    TestHttpServer http;
    TestHttpServer mirror;
};

TEST_F(SegmentsAt, EverySegmentAsksTheFinalUrlWhenRedirectsAreFollowed) {
    http.SetRoute("/get", TestRoute::Redirect(302, mirror.Url("/pub/big.bin?sig=1")));
    mirror.SetRoute("/pub/big.bin", Paced(kLength));
    form->cbFollowRedirects.SetChecked(true);
    Download(http.Url("/get"));
    ASSERT_TRUE(AllEnded()) << Log();
    ASSERT_EQ(form->Downloads().Current().outcome, TDownload::Outcome::Finished) << Log();
    EXPECT_TRUE(BodyIs(OutDir() + "/big.bin", kLength));
    // The job's URL was asked by the header request and the first data
    // request only, each hop followed once...
    const auto asked = http.Requests("/get");
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(Gets(asked, false), 1);
    // ...and every segment went to the end of the chain, query and all.
    const auto served = mirror.Requests("/pub/big.bin");
    EXPECT_GE(Gets(served, true), 3) << Log();
    for (const RecordedRequest& r : served) EXPECT_EQ(r.target, "/pub/big.bin?sig=1");
    EXPECT_GE(mirror.MostAtOnce(), 3);
}

TEST_F(SegmentsAt, EverySegmentAsksTheJobsUrlWhenNoRedirectIsFollowed) {
    http.SetRoute("/files/big.bin", Paced(kLength));
    mirror.SetRoute("/files/big.bin", Paced(kLength));
    form->cbFollowRedirects.SetChecked(true);
    Download(http.Url("/files/big.bin?k=2"));
    ASSERT_TRUE(AllEnded()) << Log();
    ASSERT_EQ(form->Downloads().Current().outcome, TDownload::Outcome::Finished) << Log();
    EXPECT_TRUE(BodyIs(OutDir() + "/big.bin", kLength));
    const auto served = http.Requests("/files/big.bin");
    EXPECT_GE(Gets(served, true), 3) << Log();
    for (const RecordedRequest& r : served) EXPECT_EQ(r.target, "/files/big.bin?k=2");
    EXPECT_TRUE(mirror.Requests().empty());
}

class SegmentsAtOneHost : public SegmentsAt {
protected:
    SegmentsAtOneHost() {
        connections = 16;
        downloads = 3;
    }
};

TEST_F(SegmentsAtOneHost, ThreeDownloadsTogetherNeverHoldMoreThanSixteenConnections) {
    // Three bodies that would each take sixteen connections alone.
    constexpr std::uint64_t kBody = 24 * kMiB;
    for (int i = 1; i <= 3; ++i) http.SetRoute("/b" + std::to_string(i) + ".bin", Paced(kBody));
    form->Downloads().readyForNext = 0;  // all three start in one pass
    for (int i = 1; i <= 3; ++i) {
        Post({http.Url("/b" + std::to_string(i) + ".bin")});
        Tick();
    }
    form->Downloads().readyForNext = 1;
    Tick();
    ASSERT_EQ(form->Downloads().ActiveCount(), 3u) << Log();
    ASSERT_TRUE(AllEnded()) << Log();
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(BodyIs(OutDir() + "/b" + std::to_string(i) + ".bin", kBody)) << i;
    // Counted at the server, over all three: the budget was reached and
    // never passed.
    EXPECT_LE(http.MostAtOnce(), 16) << Log();
    EXPECT_GE(http.MostAtOnce(), 12) << Log();
    EXPECT_NE(Log().find("connections: 16 to this host at most"), std::string::npos) << Log();
}

}  // namespace
