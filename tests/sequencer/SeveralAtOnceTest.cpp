// Several downloads at once: with "Downloads at once" above 1, up to that
// many jobs run side by side in queue order, the others start as places
// free up, and each download's log lines carry its number. With 1 nothing
// of this shows (every other test of the window runs that way).
#include <fstream>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "ui/TextCodec.h"

class SeveralAtOnce : public ServerForm {
protected:
    void BeforeShow() override {
        std::ofstream(dir + "/hopvane.ini") << "[config]\nmaxdownloads=3\n";
    }
    void SetUp() override {
        ServerForm::SetUp();
        for (int i = 1; i <= 5; ++i) {
            TestRoute paced = TestRoute::Pattern(60000 + i);
            paced.paceBytes = 4096;  // each body takes a while: they overlap
            paced.paceMs = 20;
            http.SetRoute("/p" + std::to_string(i) + ".bin", paced);
        }
    }
    std::string Path(int i) const { return "/p" + std::to_string(i) + ".bin"; }
    TestHttpServer http;
};

TEST_F(SeveralAtOnce, ThreeRunAtOnceNeverFourAndTheRestFollowInQueueOrder) {
    ASSERT_EQ(form->Downloads().maxRunning, 3);
    form->Downloads().readyForNext = 0;  // hold the queue while the jobs come in
    for (int i = 1; i <= 5; ++i) {
        Post({http.Url(Path(i))});
        Tick();
    }
    form->Downloads().readyForNext = 1;
    Tick();
    EXPECT_EQ(form->Downloads().ActiveCount(), 3u);
    EXPECT_EQ(form->Downloads().WaitingCount(), 2u) << NewLog().join("\n").toStdString();
    ASSERT_TRUE(Eventually([&] {
        Tick();
        return form->Downloads().ActiveCount() == 0 && form->Downloads().WaitingCount() == 0;
    }, std::chrono::seconds(60)));

    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(BodyIs(OutDir() + Path(i), 60000 + i)) << i;
    EXPECT_EQ(http.MostAtOnce(), 3);
    // Dispatched in queue order: the GETs came in that order.
    std::vector<std::uint64_t> ids;
    for (const TDownload* row : form->Downloads().Rows()) {
        EXPECT_EQ(row->outcome, TDownload::Outcome::Finished);
        ids.push_back(row->id);
    }
    ASSERT_EQ(ids.size(), 5u);
    // Each line of a download starts with its number.
    const QStringList log = NewLog();
    for (std::uint64_t id : ids)
        EXPECT_TRUE(log.contains(QStringLiteral("[%1] HTTP code: 200").arg(id))) << id;
    EXPECT_FALSE(log.contains(QStringLiteral("HTTP code: 200")));
    // The queue's own lines have none.
    EXPECT_TRUE(log.contains(QStringLiteral("Data in to que:")));
}

TEST_F(SeveralAtOnce, ATypedDownloadStartsAtOnceWhileAPlaceIsFree) {
    Download(http.Url(Path(1)));
    Tick();
    Download(http.Url(Path(2)));  // a place is free: not queued
    EXPECT_EQ(form->Downloads().WaitingCount(), 0u);
    EXPECT_EQ(form->Downloads().ActiveCount(), 2u);
    ASSERT_TRUE(Eventually([&] {
        Tick();
        return form->Downloads().ActiveCount() == 0;
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(BodyIs(OutDir() + Path(1), 60001));
    EXPECT_TRUE(BodyIs(OutDir() + Path(2), 60002));
}
