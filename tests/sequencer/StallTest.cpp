// Servers that stall or trickle: a download that does not move ends, one
// that moves in bursts goes on. The low-speed window is shortened to a
// second so that each slow request ends soon.
#include <QStringList>
#include <filesystem>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "worker/UThreadCurl.h"

namespace {

class Stall : public ServerForm {
protected:
    void SetUp() override {
        ServerForm::SetUp();
        // Set before the worker's first Resume: it reads its settings unlocked.
        form->Downloads().transferSettings.lowSpeedTimeSeconds = 1;
    }
    TestHttpServer http;
};

TEST_F(Stall, TricklingServerIsGivenUpAfterTenSlowRequests) {
    // A few bytes a second on every request: each one brings something,
    // none brings 1 KiB a second.
    TestRoute route = TestRoute::Pattern(100000);
    route.paceBytes = 1;
    route.paceMs = 250;
    http.SetRoute("/trickle.bin", route);
    form->edOutfile.SetText("trickle.bin");
    Download(http.Url("/trickle.bin"));
    ASSERT_GT(RunToIdle(200), 0) << NewLog().join('\n').toStdString();

    const QStringList log = NewLog();
    EXPECT_TRUE(InOrder(log, {"ERROR: no progress, giving up", "download step 3", "Download terminated"}));
    EXPECT_EQ(log.filter("slow request: ").size(), 10);
    EXPECT_EQ(log.count("STEP_DOWNLOAD_DATA"), 9);
    EXPECT_EQ(http.Requests("/trickle.bin").size(), 11u);  // the header request and ten data requests
    EXPECT_GT(form->Downloads().Current().Record().lastByte.load(), 0u);      // bytes came, yet no progress
    EXPECT_FALSE(std::filesystem::exists(OutDir() + "/trickle.bin"));
}

TEST_F(Stall, BurstsThatStallInBetweenStillFinish) {
    // The first GET sends 200000 bytes at once and then nothing: it ends by
    // the low-speed time-out, having brought far more than the rate.
    TestRoute route = TestRoute::Pattern(300000);
    route.stallAfter = 200000;
    http.SetRoute("/bursts.bin", route);
    form->edOutfile.SetText("bursts.bin");
    Download(http.Url("/bursts.bin"));
    ASSERT_GT(RunToIdle(200), 0) << NewLog().join('\n').toStdString();

    EXPECT_TRUE(NewLog().filter("slow request: ").isEmpty());
    EXPECT_FALSE(NewLog().contains("ERROR: no progress, giving up"));
    EXPECT_TRUE(BodyIs(OutDir() + "/bursts.bin", 300000));
    EXPECT_EQ(http.Requests("/bursts.bin").size(), 3u);
}

}  // namespace
