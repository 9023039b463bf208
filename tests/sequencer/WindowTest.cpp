// The main window in the kinds of process that show it: its slot steps at
// construction and show, settings and history at show, and the close.
#include <signal.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include "ServerForm.h"
#include "base/Params.h"
#include "handoff/JobSlot.h"
#include "handoff/ProcessState.h"
#include "http/TestHttpServer.h"
#include "support/ProcessRunner.h"
#include "support/ScopedEnv.h"
#include "ui/Application.h"
#include "ui/TextCodec.h"
#include "window/SignalBridge.h"
#include "downloads/SequencerState.h"
#include "worker/LogQueue.h"
#include "worker/UThreadCurl.h"

namespace {

// How the process found the slot before its window was built.
enum class Start { CreatedIt, LaunchedWithS, SecondInstance, SWhileAServerRuns, NoSlot };

// Runs the main window through its life: construction, show, close, signals and the folder picker.
// The first fixture sets the process-wide slot and role by hand, because how a process found the
// slot decides whether its window serves. Arrange must come before Build, and Build before show,
// since construction looks at the slot and show loads the files. The close and signal tests start
// from a window that already serves and check what is saved, released and stopped.
struct KindCase {
    const char* name;
    Start start;
    QStringList logAfterConstruction;
    std::int32_t slotAfterConstruction;  // -1: no slot
    QStringList logAfterShow;
    std::int32_t slotAfterShow;
    bool ticks;  // Timer1 runs after show
    std::int32_t roleAfterShow;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace

// Does not use ServerForm, because these tests need windows that were started as something other
// than the server.
class WindowKind : public ::testing::TestWithParam<KindCase> {
protected:
    void SetUp() override {
        // The slot, role and queue are process-wide, so whatever an earlier test left in them has
        // to go first.
        ResetProcessState();
        dir = MakeTempDir("hopvane-window-kind");
        // A name of its own for each test, so that none finds a slot left by another.
        slotName = FreshSlotName();
        jobQueue = std::make_unique<JobQueue>();
    }
    void TearDown() override {
        // A test may have closed the window already or may never have built one, hence both
        // checks.
        if (form && !form->Closed()) form->FormClose();
        if (form) {
            // Copied out first, because the pointer lives in the form. The worker is not freed
            // with the form and is deleted by hand after it.
            TThreadCurl* worker = form->threadCurl;
            form.reset();
            delete worker;
        }
        // The second holder lets go of the slot before the slot is removed.
        other.reset();
        RemoveSlot(slotName);
        RemoveTree(dir);
        ResetProcessState();
    }
    // Takes the slot the way StartupProc leaves it for `start`.
    void Arrange(Start start) {
        if (start == Start::NoSlot) return;  // the object could not be had
        if (start != Start::CreatedIt) {
            // Another process holds the slot: a launcher or a live server.
            other = std::make_unique<JobSlot>();
            // Opened before jobSlot, so this one creates the slot and the window's own process
            // finds it existing.
            ASSERT_TRUE(other->Open(slotName));
            if (start == Start::LaunchedWithS) {
                other->StoreState(SLOT_LAUNCHING);
                // A launcher creates the slot but does not serve it. Giving up the role is what
                // lets the "-s" process take it over at show.
                other->DropServerRole();
            } else {
                // Here the role is kept, so the slot looks served by a live process and "-s" must
                // not take it.
                other->StoreState(SLOT_FREE);
            }
        }
        ASSERT_TRUE(jobSlot.Open(slotName));
        slotView = jobSlot.view();
        createdSlot = jobSlot.created() ? 1 : 0;
        // A process that finds the slot existing starts as a client, even with "-s". It becomes
        // the server at show if the role is free.
        instanceRole = createdSlot ? ROLE_SERVER : ROLE_CLIENT;
        serverRequested = (start == Start::LaunchedWithS || start == Start::SWhileAServerRuns) ? 1 : 0;
    }
    void Build() {
        // The constructor reads the slot and the role, so Arrange must have run.
        form = std::make_unique<TForm1>();
        // Set between construction and show, because show is what loads both files.
        form->settingsPath = From8Bit(dir + "/hopvane.ini");
        form->historyPath = From8Bit(dir + "/hopvane.mru");
    }
    std::int32_t SlotState() const { return slotView ? jobSlot.LoadState() : -1; }

    std::string dir, slotName;
    std::unique_ptr<JobSlot> other;
    std::unique_ptr<TForm1> form;
};

TEST_P(WindowKind, TakesItsStepsOnTheSlot) {
    const KindCase& c = GetParam();
    Arrange(c.start);
    Build();
    EXPECT_EQ(form->Memo1.Lines(), c.logAfterConstruction);
    EXPECT_EQ(SlotState(), c.slotAfterConstruction);
    EXPECT_EQ(form->windowTitle(), "Hopvane");

    form->show();  // runs FormShow
    EXPECT_EQ(form->Memo1.Lines(), c.logAfterShow);
    EXPECT_EQ(SlotState(), c.slotAfterShow);
    EXPECT_EQ(form->Timer1.Enabled(), c.ticks);
    EXPECT_EQ(instanceRole, c.roleAfterShow);
    EXPECT_EQ(form->windowTitle(), "Hopvane server");
    ASSERT_NE(form->threadCurl, nullptr);
    // The worker exists after show but does not run until there is something to download.
    EXPECT_FALSE(form->threadCurl->Started());
    ASSERT_NE(logQueue, nullptr);
    EXPECT_FALSE(form->isMinimized());

    // A window that does not serve the slot stays inert: the Download
    // button has no visible effect because no tick ever comes.
    if (!c.ticks) {
        form->btDownload.Click();
        // Lets pending events run, so that a timer left on by mistake would get the chance to act.
        QCoreApplication::processEvents();
        // A tick would have replaced the label's first text with the status line.
        EXPECT_EQ(form->Label1.Caption(), "Label1");
        EXPECT_FALSE(form->threadCurl->Started());
    }
}

// A process that created the slot moves it to SLOT_SERVER_STARTING at construction, while a
// takeover leaves it at SLOT_LAUNCHING until show. Both end with SLOT_FREE, a running timer and
// the server role. The other three log nothing more at show and never tick.
INSTANTIATE_TEST_SUITE_P(Processes, WindowKind,
                         ::testing::Values(KindCase{"ServerByCreation",
                                                    Start::CreatedIt,
                                                    {"Memo1", "SHM status: 0"},
                                                    SLOT_SERVER_STARTING,
                                                    {"Memo1", "SHM status: 0", "shm flag: 2"},
                                                    SLOT_FREE,
                                                    true,
                                                    ROLE_SERVER},
                                           KindCase{"ServerByTakeover",
                                                    Start::LaunchedWithS,
                                                    {"Memo1", "SHM status: 5"},
                                                    SLOT_LAUNCHING,
                                                    {"Memo1", "SHM status: 5"},
                                                    SLOT_FREE,
                                                    true,
                                                    ROLE_SERVER},
                                           KindCase{"SecondInstanceStaysInert",
                                                    Start::SecondInstance,
                                                    {"Memo1", "SHM status: 2"},
                                                    SLOT_FREE,
                                                    {"Memo1", "SHM status: 2"},
                                                    SLOT_FREE,
                                                    false,
                                                    ROLE_CLIENT},
                                           // One server per slot: "-s" does not take over from a live server.
                                           KindCase{"TakeoverRefusedWhileAServerLives",
                                                    Start::SWhileAServerRuns,
                                                    {"Memo1", "SHM status: 2"},
                                                    SLOT_FREE,
                                                    {"Memo1", "SHM status: 2"},
                                                    SLOT_FREE,
                                                    false,
                                                    ROLE_CLIENT},
                                           KindCase{"NoSlot",
                                                    Start::NoSlot,
                                                    {"Memo1", "Could not map view of file"},
                                                    -1,
                                                    {"Memo1", "Could not map view of file"},
                                                    -1,
                                                    false,
                                                    ROLE_NONE}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reuses the setup, but its tests are plain TEST_F ones: they have no parameter and must not call
// GetParam.
class WindowShow : public WindowKind {};

TEST_F(WindowShow, LoadsSettingsAndHistoryAtShow) {
    Arrange(Start::CreatedIt);
    {
        // The block closes both streams, so the files are complete on disk before the window reads
        // them.
        std::ofstream ini(dir + "/hopvane.ini");
        ini << "[config]\nlastsavefile=saved.bin\nlastfolder=/data/dl\nlastreferer=http://ref.example/\n";
        std::ofstream mru(dir + "/hopvane.mru");
        mru << "http://h.example/1\nhttp://h.example/2\n";
    }
    Build();
    // Construction alone loads nothing: the fields still hold their initial texts.
    EXPECT_EQ(form->ComboBox1.Text(), "ComboBox1");
    EXPECT_EQ(form->edReferer.Text(), "edReferer");
    form->FormShow();
    EXPECT_EQ(form->edOutfile.Text(), "saved.bin");
    EXPECT_EQ(form->edOutFolder.Text(), "/data/dl");
    EXPECT_EQ(form->edReferer.Text(), "http://ref.example/");
    EXPECT_EQ(form->Downloads().lastFolder, "/data/dl");
    EXPECT_EQ(form->ComboBox1.Items(), (QStringList{"http://h.example/1", "http://h.example/2"}));
    // The first history entry also becomes the text of the box.
    EXPECT_EQ(form->ComboBox1.Text(), "http://h.example/1");
}

TEST_F(WindowShow, FirstStartWithoutFilesKeepsTheInitialHistory) {
    Arrange(Start::CreatedIt);
    Build();
    const QStringList initial = form->ComboBox1.Items();
    // An ASSERT, because the checks below index the first entry.
    ASSERT_EQ(initial.size(), 10);
    EXPECT_TRUE(initial[0].startsWith("http")) << initial[0].toStdString();
    EXPECT_TRUE(initial[0].contains('?'));
    EXPECT_EQ(initial.mid(1), (QStringList{"2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    // With the two XDG variables unset, the download folder can only come from HOME, which gives
    // "Downloads" under the test's directory. Must be in force before FormShow, which works the
    // folder out.
    const ScopedEnv env(
        {{"HOME", dir}, {"XDG_DOWNLOAD_DIR", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}});
    form->FormShow();
    EXPECT_EQ(form->ComboBox1.Items(), initial);
    EXPECT_EQ(form->ComboBox1.Text(), initial[0]);
    EXPECT_EQ(form->edOutfile.Text(), "");
    EXPECT_EQ(form->edReferer.Text(), "");
    EXPECT_EQ(form->edOutFolder.Text(), From8Bit(dir + "/Downloads"));
    EXPECT_EQ(form->Downloads().lastFolder, dir + "/Downloads");
}

TEST_F(WindowShow, TwoArgumentsStartMinimised) {
    Arrange(Start::CreatedIt);
    const char* argv[] = {"hopvane", "-d", "/tmp/x"};
    // The count includes the program's name, so 3 means two arguments.
    SetProgramArguments(3, const_cast<char**>(argv));
    int argc = 3;
    TApplication app(argc, const_cast<char**>(argv));
    app.CreateForm(Form1);
    // Takes over the form that CreateForm left in Form1, so it is freed even if a check fails. It
    // is not the fixture's form, which is why TearDown does not close it.
    std::unique_ptr<TForm1> owned(Form1);
    owned->settingsPath = From8Bit(dir + "/hopvane.ini");
    owned->historyPath = From8Bit(dir + "/hopvane.mru");
    owned->show();
    EXPECT_TRUE(owned->isMinimized());
    owned->FormClose();
    // The form does not free its worker.
    delete owned->threadCurl;
    // The form goes at the end of the test, and the global must not keep pointing at it.
    Form1 = nullptr;
    // A count of 1 leaves only the program's name, so later tests in this process do not start
    // minimised.
    SetProgramArguments(1, const_cast<char**>(argv));
}

class WindowClose : public ServerForm {
protected:
    TestHttpServer http;
};

TEST_F(WindowClose, ThreeWaitingJobsAreReleasedUnloggedAndSettingsSaved) {
    // Keeps the jobs waiting, so the close meets a full queue and no running download.
    form->Downloads().readyForNext = 0;
    for (const char* path : {"/a", "/b", "/c"}) {
        Post({http.Url(path)});
        Tick();
    }
    ASSERT_EQ(form->Downloads().WaitingCount(), 3u);
    form->edReferer.SetText("http://saved.example/");
    // Taken right before the close: an equal count afterwards shows that the jobs were dropped
    // without a log line.
    const qsizetype lines = form->Memo1.Lines().size();
    form->close();
    EXPECT_TRUE(form->Closed());
    EXPECT_TRUE(form->Downloads().Closed());
    EXPECT_EQ(form->Downloads().WaitingCount(), 0u);
    EXPECT_EQ(form->Memo1.Lines().size(), lines);
    EXPECT_FALSE(form->Timer1.Enabled());
    EXPECT_EQ(jobSlot.LoadState(), SLOT_FREE);  // the close leaves the slot alone
    // The referer was changed only in the field, so finding it in the file shows that the close
    // itself saved the settings.
    EXPECT_NE(ReadFile(dir + "/hopvane.ini").find("lastreferer=http://saved.example/"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir + "/hopvane.mru"));
    // A pass after the close must do nothing: no new log line and no request.
    Tick();
    EXPECT_EQ(form->Memo1.Lines().size(), lines);
    EXPECT_TRUE(http.Requests().empty());
}

TEST_F(WindowClose, ClientsSeeNoServerOnceTheCloseHasBegun) {
    JobSlot client;
    ASSERT_TRUE(client.Open(slotName));
    // Makes sure that the later false comes from the close and not from a slot that never had a
    // server.
    ASSERT_TRUE(client.ServerAlive());
    form->close();
    // A client now says that no server runs instead of posting a job that
    // the closing server would drop.
    EXPECT_FALSE(client.ServerAlive());
    EXPECT_EQ(client.HandOver({http.Url("/late.bin")}), JobSlot::HandOff::NoServer);
    // The refused hand-over must leave the slot as it was, without a half-posted job in it.
    EXPECT_EQ(jobSlot.LoadState(), SLOT_FREE);
}

TEST_F(WindowClose, RunningRequestIsAbortedAndTheWorkerLeavesWithinASecond) {
    TestRoute stalled = TestRoute::Pattern(10 << 20);
    // Only 1000 of the 10485760 bytes arrive, so within the time measured the request cannot end
    // by completing.
    stalled.stallAfter = 1000;
    http.SetRoute("/stalled.bin", stalled);
    form->edOutfile.SetText("stalled.bin");
    Download(http.Url("/stalled.bin"));
    Tick();  // loads the job and posts the header request
    WaitWorkerIdle();
    // The first tick posted the header request. This one acts on its answer and posts the first
    // data request.
    Tick();
    TThreadCurl* w = form->threadCurl;
    // Both pointers are fetched before the close and read after it, so the worker and the record
    // must outlive the close.
    TTransferRecord* record = &form->Downloads().Current().Record();
    ASSERT_TRUE(Eventually(
        [record] { return record->status.load() == CURL_RECEIVING && record->step.load() == STEP_DOWNLOAD_DATA_FIRST; }));
    const auto start = std::chrono::steady_clock::now();
    form->close();
    const auto took = std::chrono::steady_clock::now() - start;
    // The worker has already ended when close returns: the close waits for it.
    EXPECT_TRUE(w->Finished());
    // One second plus 100 ms of slack for a busy machine.
    EXPECT_LT(took, std::chrono::milliseconds(1100));
    EXPECT_EQ(record->status.load(), CURL_TERMINATED);
}

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowSignal : public ServerForm, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(WindowSignal, ClosesTheWindowAsTheUserWould) {
    form->edOutfile.SetText("kept.bin");
    struct sigaction before {};
    // With a null new action sigaction changes nothing and only reports the present one.
    sigaction(GetParam().signal, nullptr, &before);
    {
        // The block bounds the bridge's life, so its destructor has run before the disposition is
        // read again.
        SignalBridge bridge([this](int) { form->close(); });
        // Must hold before the raise: without a handler the default action of these signals would
        // end the test process.
        ASSERT_TRUE(bridge.Installed());
        raise(GetParam().signal);
        EXPECT_TRUE(Eventually([this] {
            // The close arrives through the event loop and not inside raise, so events have to be
            // run until it does.
            QCoreApplication::processEvents();
            return form->Closed();
        }));
    }
    EXPECT_TRUE(form->Downloads().Closed());
    EXPECT_EQ(form->Downloads().WaitingCount(), 0u);
    // The file name was only typed into the field, so the signal's close must have saved the
    // settings as well.
    EXPECT_NE(ReadFile(dir + "/hopvane.ini").find("lastsavefile=kept.bin"), std::string::npos);
    // The previous disposition is back once the bridge is gone.
    struct sigaction now {};
    sigaction(GetParam().signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowSignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                           SignalCase{"Hup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Acts on the folder picker once it is up (it runs its own modal loop).
void WhenPickerShows(const std::function<void(QFileDialog*)>& act) {
    // Call before the click that opens the picker: the click does not return until the picker
    // closes, and this timer fires inside the picker's own loop. The timer has no parent and frees
    // itself.
    auto* poll = new QTimer;
    // Captured by value, because the timer fires after this function has returned.
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        // Null while no modal window is up or when it is of another kind, and the timer then tries
        // again 10 ms later.
        if (auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // Stopped before acting, so the action runs once even if it lets events through.
            poll->stop();
            poll->deleteLater();
            act(picker);
        }
    });
    poll->start(10);
}

}  // namespace

class WindowBrowse : public ServerForm {};

TEST_F(WindowBrowse, CancelLeavesTheFolderAndConfirmSetsItsFullPath) {
    // The space in the name shows that the path reaches the field whole and unescaped.
    const std::string picked = dir + "/picked folder";
    std::filesystem::create_directories(picked);
    form->edOutFolder.SetText("/before");

    WhenPickerShows([](QFileDialog* picker) { picker->reject(); });
    form->btBrowseFolder.Click();
    EXPECT_EQ(form->edOutFolder.Text(), "/before");

    // Capturing by reference is fine here, because the click below returns only after the picker
    // has closed.
    WhenPickerShows([&](QFileDialog* picker) {
        // The user opens the folder and chooses it.
        picker->setDirectory(From8Bit(picked));
        // accept is a protected slot of QFileDialog, so it is called by name through the
        // meta-object.
        QMetaObject::invokeMethod(picker, "accept");
    });
    form->btBrowseFolder.Click();
    EXPECT_EQ(form->edOutFolder.Text(), From8Bit(picked));
}
