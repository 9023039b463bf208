// Two download objects advanced in the same passes through the one worker
// loop: their requests run at once, and each keeps its own states, log
// lines, counters and file.
#include <atomic>
#include <memory>

#include "DownloadFixture.h"
#include "downloads/SequencerState.h"

namespace {

constexpr std::uint64_t kVersionB = 977;  // the second body differs from the first almost everywhere

class SideBySide : public DownloadFixture {};

TEST_F(SideBySide, TwoDownloadsInTheSamePassesBothEndWholeEachWithItsOwnLinesAndCounters) {
    // Both bodies wait at the server after their first bytes until the test
    // lets them go: both data requests are then open at once for certain.
    auto release = std::make_shared<std::atomic<bool>>(false);
    TestRoute a = TestRoute::Pattern(300000);
    a.holdAfter = 1000;
    a.release = release;
    TestRoute b = TestRoute::Pattern(200005);
    b.version = kVersionB;
    b.holdAfter = 1000;
    b.release = release;
    b.getHeaders = {{"Content-Disposition", "attachment; filename=\"bee.bin\""}};
    // The second is cut once and resumed; the first is not.
    b.dropAfter = 50000;
    http.SetRoute("/a.bin", a);
    http.SetRoute("/b", b);

    TDownload da, db;
    DownloadTrace ta, tb;
    Attach(da, ta, http.Url("/a.bin"));
    Attach(db, tb, http.Url("/b"));
    const std::vector<TDownload*> both{&da, &db};

    const auto dataRunning = [&] {
        for (TDownload* d : both)
            if (d->dataWatch.posted == STEP_NONE || d->Record().command.load() == STEP_NONE) return false;
        return true;
    };
    ASSERT_GT(RunToIdle(both, 200, dataRunning), 0) << "the data requests did not both start";
    EXPECT_EQ(da.seqState, SEQ_WATCH_DATA);
    EXPECT_EQ(db.seqState, SEQ_WATCH_DATA);
    // Posted is not yet sent: both GETs are at the server, held, before the release.
    const auto gets = [this](const std::string& path) {
        int n = 0;
        for (const RecordedRequest& r : http.Requests(path)) n += r.method == "GET" ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(Eventually([&] { return gets("/a.bin") == 1 && gets("/b") == 1; }));
    release->store(true);
    ASSERT_GT(RunToIdle(both), 0) << "did not both end";

    EXPECT_GE(http.MostAtOnce(), 2);
    const std::string pathA = OutDir() + "/a.bin";
    const std::string pathB = OutDir() + "/bee.bin";
    EXPECT_TRUE(BodyIs(pathA, 300000));
    EXPECT_TRUE(BodyIs(pathB, 200005, kVersionB));

    EXPECT_EQ(ta.lines, (std::vector<std::string>{"download step 1", "download step 2", "STEP_DOWNLOAD_HEADER",
                                                  "HTTP code: 200", "STEP_DOWNLOAD_DATA_FIRST",
                                                  "UNESCAPE: " + http.Url("/a.bin"), "download step 3",
                                                  "FINISHED, writing file: " + pathA}));
    EXPECT_EQ(tb.lines, (std::vector<std::string>{"download step 1", "download step 2", "STEP_DOWNLOAD_HEADER",
                                                  "HTTP code: 200", "STEP_DOWNLOAD_DATA_FIRST",
                                                  "UNESCAPE: " + http.Url("/b"),
                                                  "--- unfinished download, restart curl ---", "STEP_DOWNLOAD_DATA",
                                                  "download step 3", "FINISHED, writing file: " + pathB}));
    // Each own log has the worker's lines of its own requests, none of the other's.
    const std::vector<std::string> ownA(da.OwnLog().begin(), da.OwnLog().end());
    const std::vector<std::string> ownB(db.OwnLog().begin(), db.OwnLog().end());
    EXPECT_EQ(CountOf(ownA, " --- CONTENT LENGTH: 300000"), 2);  // the HEAD's and the GET's
    EXPECT_EQ(CountOf(ownA, " --- CONTENT LENGTH: 200005"), 0);
    EXPECT_EQ(CountOf(ownB, " --- CONTENT LENGTH: 300000"), 0);
    EXPECT_GE(CountOf(ownB, " --- CONTENT LENGTH: 200005"), 2);
    EXPECT_EQ(CountStartingWith(ownA, "HEADER: Content-Disposition"), 0);
    EXPECT_GE(CountStartingWith(ownB, "HEADER: Content-Disposition"), 1);
    EXPECT_TRUE(InOrder(ownB, {"STEP_DOWNLOAD_DATA_FIRST", "HEADER: HTTP/1.1 206 Partial Content",
                               "--- unfinished download, restart curl ---", "STEP_DOWNLOAD_DATA",
                               "HEADER: HTTP/1.1 206 Partial Content", "FINISHED, writing file: " + pathB}));
    EXPECT_EQ(ta.ends, 1);
    EXPECT_EQ(tb.ends, 1);

    const TDownloadCounters ca = da.Counters();
    const TDownloadCounters cb = db.Counters();
    EXPECT_EQ(ca.contentLength, 300000u);
    EXPECT_EQ(ca.bodyBytes, 300000u);
    EXPECT_EQ(cb.contentLength, 200005u);
    EXPECT_EQ(cb.bodyBytes, 200005u);
    EXPECT_EQ(da.Record().DispositionName(), "");
    EXPECT_EQ(db.Record().DispositionName(), "bee.bin");
    EXPECT_EQ(http.Requests("/a.bin").size(), 2u);
    EXPECT_EQ(http.Requests("/b").size(), 3u);
}

}  // namespace
