// The "Follow redirects" box: clear, a redirect ends the download exactly
// as it always has; checked, the window follows it and names the file after
// the last URL. The box is remembered in the settings file.
#include <QFile>
#include <filesystem>

#include "ServerForm.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"

namespace {

class FollowRedirectsBox : public ServerForm {
protected:
    TestHttpServer http;
    TestHttpServer mirror;
};

TEST_F(FollowRedirectsBox, ClearEndsTheDownloadAtTheRedirectAsBefore) {
    http.SetRoute("/get", TestRoute::Redirect(302, mirror.Url("/pub/tool.tar.gz")));
    mirror.SetRoute("/pub/tool.tar.gz", TestRoute::Pattern(900));
    ASSERT_FALSE(form->cbFollowRedirects.Checked());
    Download(http.Url("/get"));
    ASSERT_GT(RunToIdle(), 0);
    const QStringList log = NewLog();
    EXPECT_TRUE(InOrder(log, {"download step 1", "download step 2", "STEP_DOWNLOAD_HEADER", "HTTP code: 302",
                              "download step 3", "Download terminated"}));
    EXPECT_FALSE(log.contains("STEP_DOWNLOAD_DATA_FIRST"));
    for (const QString& line : log) EXPECT_FALSE(line.startsWith(QLatin1String("Redirect: "))) << line.toStdString();
    EXPECT_TRUE(mirror.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(OutDir()));
}

TEST_F(FollowRedirectsBox, CheckedFollowsTheRedirectAndNamesTheFileAfterTheLastUrl) {
    http.SetRoute("/get", TestRoute::Redirect(302, mirror.Url("/pub/tool.tar.gz?sig=1")));
    mirror.SetRoute("/pub/tool.tar.gz", TestRoute::Pattern(900));
    form->cbFollowRedirects.SetChecked(true);
    Download(http.Url("/get"));
    ASSERT_GT(RunToIdle(), 0);
    const QString hop = "Redirect: " + From8Bit(mirror.Url("/pub/tool.tar.gz?sig=1"));
    const QString path = From8Bit(OutDir() + "/tool.tar.gz");
    Tick();  // an idle pass drains what the worker logged last
    const QStringList log = NewLog();
    EXPECT_TRUE(InOrder(log, {"STEP_DOWNLOAD_HEADER", hop, "HTTP code: 200", "STEP_DOWNLOAD_DATA_FIRST",
                              "download step 3", "FINISHED, writing file: " + path}));
    // The data request follows the hop too; its line may be drained after
    // the finish when the request ends within the pass that posted it.
    EXPECT_EQ(log.count(hop), 2);
    EXPECT_EQ(ReadFile(To8Bit(path)).size(), 900u);
}

TEST_F(FollowRedirectsBox, IsSavedAndLoadedAndAFileWithoutTheKeyLeavesItClear) {
    form->cbFollowRedirects.SetChecked(true);
    form->SaveSettings();
    EXPECT_NE(ReadFile(dir + "/hopvane.ini").find("followredirects=1"), std::string::npos);
    form->cbFollowRedirects.SetChecked(false);
    form->LoadSettings();
    EXPECT_TRUE(form->cbFollowRedirects.Checked());

    form->cbFollowRedirects.SetChecked(false);
    form->SaveSettings();
    EXPECT_NE(ReadFile(dir + "/hopvane.ini").find("followredirects=0"), std::string::npos);
    form->cbFollowRedirects.SetChecked(true);
    form->LoadSettings();
    EXPECT_FALSE(form->cbFollowRedirects.Checked());

    // A settings file of an earlier version: the other keys still load.
    {
        QFile ini(From8Bit(dir + "/hopvane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[config]\nlastfolder=/srv/old\nlastreferer=http://r/\n");
    }
    form->cbFollowRedirects.SetChecked(true);
    form->LoadSettings();
    EXPECT_FALSE(form->cbFollowRedirects.Checked());
    EXPECT_EQ(form->edOutFolder.Text(), QStringLiteral("/srv/old"));
    EXPECT_EQ(form->edReferer.Text(), QStringLiteral("http://r/"));
}

}  // namespace
