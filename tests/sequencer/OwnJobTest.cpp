// A download owns its job: what the window's fields say when it starts is
// where and under which name it is written; a name the program derived or
// loaded serves one download only; Download while one runs queues the
// fields as a job of their own. The real worker and the test HTTP server.
#include <filesystem>
#include <fstream>

#include "ServerForm.h"
#include "handoff/ProcessState.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "downloads/SequencerState.h"

namespace fs = std::filesystem;

class OwnJob : public ServerForm {
protected:
    void SetUp() override {
        ServerForm::SetUp();
        http.SetRoute("/small.bin", TestRoute::Pattern(1024));
        http.SetRoute("/medium.bin", TestRoute::Pattern(50000));
    }
    TestHttpServer http;
};

TEST_F(OwnJob, SecondDownloadFromTheWindowDerivesItsOwnNameAndTheFirstFileSurvives) {
    Download(http.Url("/small.bin"));
    RunAll();
    EXPECT_EQ(form->edOutfile.Text(), "small.bin");

    Download(http.Url("/medium.bin"));  // Outfile left as the program set it
    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/small.bin", 1024));
    EXPECT_TRUE(BodyIs(OutDir() + "/medium.bin", 50000));
    EXPECT_EQ(form->edOutfile.Text(), "medium.bin");
}

TEST_F(OwnJob, NameLoadedFromTheSettingsIsNotReused) {
    std::ofstream(dir + "/hopvane.ini") << "[config]\nlastsavefile=old.bin\nlastfolder=" << OutDir() << "\n";
    form->LoadSettings();
    ASSERT_EQ(form->edOutfile.Text(), "old.bin");
    Download(http.Url("/small.bin"));
    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/small.bin", 1024));
    EXPECT_FALSE(fs::exists(OutDir() + "/old.bin"));
}

TEST_F(OwnJob, TypedNameIsUsedAsGiven) {
    form->edOutfile.SetText("mine.bin");
    Download(http.Url("/small.bin"));
    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/mine.bin", 1024));
    EXPECT_FALSE(fs::exists(OutDir() + "/small.bin"));
    form->edOutfile.SetText("again.bin");  // edited: the user's own text
    Download(http.Url("/medium.bin"));
    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/again.bin", 50000));
}

TEST_F(OwnJob, NameAJobCarriesServesThatJobOnly) {
    JobTexts job;
    job.url = http.Url("/small.bin");
    job.outFile = "carried.bin";
    Post(job);
    Tick();  // takes the job in and dispatches it
    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/carried.bin", 1024));

    Download(http.Url("/medium.bin"));
    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/medium.bin", 50000));
    EXPECT_TRUE(BodyIs(OutDir() + "/carried.bin", 1024));
}

TEST_F(OwnJob, EditsDuringADownloadAreForTheNextJobWhichDownloadQueues) {
    TestRoute slow = TestRoute::Pattern(200000);
    slow.dropAfter = 100000;  // a second request finishes it
    http.SetRoute("/slow.bin", slow);
    const std::string typedFolder = OutDir() + "/typed";
    Download(http.Url("/slow.bin"));
    HoldWorkerCommands();
    Tick();  // the job is fixed and the header request posted, not yet taken

    form->ComboBox1.SetText(From8Bit(http.Url("/medium.bin")));
    form->edReferer.SetText("http://ref.example/");
    form->edOutfile.SetText("typed.bin");
    form->edOutFolder.SetText(From8Bit(typedFolder));
    ASSERT_TRUE(form->btDownload.Enabled());
    form->btDownload.Click();
    EXPECT_EQ(form->Downloads().WaitingCount(), 1u);
    EXPECT_TRUE(InOrder(NewLog(), {"Data in to que:", "url: " + From8Bit(http.Url("/medium.bin")),
                                   "referer: http://ref.example/", "out file: typed.bin"}));
    ReleaseWorkerCommands();

    ASSERT_GE(RunToIdle(), 0);
    // The running download was written where and as it was asked.
    EXPECT_TRUE(BodyIs(OutDir() + "/slow.bin", 200000));
    EXPECT_FALSE(fs::exists(typedFolder + "/slow.bin"));
    RunAll();
    // The typed job ran as a job of its own.
    EXPECT_TRUE(BodyIs(typedFolder + "/typed.bin", 50000));
    const auto requests = http.Requests("/medium.bin");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().referer, std::optional<std::string>("http://ref.example/"));
    // The history holds both URLs that were downloaded, the last one first.
    const std::string history = ReadFile(dir + "/hopvane.mru");
    EXPECT_EQ(history.rfind(http.Url("/medium.bin") + "\n" + http.Url("/slow.bin") + "\n", 0), 0u) << history;
}

TEST_F(OwnJob, DownloadDuringADownloadWithAnEmptyUrlAddsNothing) {
    Download(http.Url("/small.bin"));
    HoldWorkerCommands();
    Tick();
    form->ComboBox1.SetText(QString());
    form->btDownload.Click();
    ReleaseWorkerCommands();
    EXPECT_TRUE(form->Downloads().WaitingCount() == 0);
    EXPECT_FALSE(NewLog().contains("Data in to que:"));
    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/small.bin", 1024));
}

TEST_F(OwnJob, TextsTypedDuringADownloadStayInTheFieldsForTheNextJob) {
    Download(http.Url("/small.bin"));
    HoldWorkerCommands();
    Tick();  // the header request is posted; the name is not derived yet
    form->ComboBox1.SetText(From8Bit(http.Url("/medium.bin")));
    form->edOutfile.SetText("next.bin");
    ReleaseWorkerCommands();
    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/small.bin", 1024));
    EXPECT_EQ(form->ComboBox1.Text(), From8Bit(http.Url("/medium.bin")));
    EXPECT_EQ(form->ComboBox1.Item(0), From8Bit(http.Url("/small.bin")));
    EXPECT_EQ(form->edOutfile.Text(), "next.bin");

    form->btDownload.Click();
    RunAll();
    EXPECT_TRUE(BodyIs(OutDir() + "/next.bin", 50000));
}

TEST_F(OwnJob, CloseDuringADownloadRecordsTheRunningUrlNotTheTypedOne) {
    Download(http.Url("/small.bin"));
    HoldWorkerCommands();
    Tick();
    form->ComboBox1.SetText(From8Bit(http.Url("/typed.bin")));
    ReleaseWorkerCommands();
    form->FormClose();
    const std::string history = ReadFile(dir + "/hopvane.mru");
    EXPECT_EQ(history.rfind(http.Url("/small.bin") + "\n", 0), 0u) << history;
    EXPECT_EQ(history.find(http.Url("/typed.bin")), std::string::npos) << history;
}
