#include "window/UMain.h"

#include "downloads/ChecksumCheck.h"

#include <curl/curl.h>

#include <QCheckBox>
#include <QDBusConnection>
#include <QCloseEvent>
#include <QDir>
#include <QShowEvent>
#include <cstdlib>

#include "base/Params.h"
#include "bus/BusService.h"
#include "downloads/Download.h"
#include "handoff/ProcessState.h"
#include "handoff/SlotWatcher.h"
#include "queue/JournalLock.h"
#include "storage/Folder.h"
#include "ui/Application.h"
#include "ui/TextCodec.h"
#include "base/ConfigLocation.h"
#include "window/LinkIntake.h"
#include "window/Notifier.h"
#include "window/QuitQuestion.h"
#include "downloads/SequencerState.h"
#include "worker/LogQueue.h"
#include "worker/UThreadCurl.h"

TForm1* Form1 = nullptr;

namespace {
constexpr int kTickMs = 500;
constexpr unsigned kWorkerLeaveMs = 1000;
// The log view's bound: "Memo1" and the newest lines, some hundreds of jobs'
// worth, whatever number of jobs the server has done.
constexpr int kLogLines = 10000;

}  // namespace

TForm1::TForm1(QWidget* owner)
    : QWidget(owner),
      settingsPath(From8Bit(ConfigFilePath(".ini"))),
      historyPath(From8Bit(ConfigFilePath(".mru"))),
      ComboBox1(this),
      edReferer(this),
      edOutfile(this),
      edOutFolder(this),
      edCookie(this),
      edComment(this),
      Label6(this, QStringLiteral("Label6")),
      Label1(this, QStringLiteral("Label1")),
      Memo1(this),
      Memo2(this),
      Label2(this, QStringLiteral("URL")),
      Label3(this, QStringLiteral("Ref")),
      Label4(this, QStringLiteral("Outfile")),
      Label5(this, QStringLiteral("Outfolder")),
      Label7(this, QStringLiteral("Cookie")),
      Label8(this, QStringLiteral("Comment")),
      btDownload(this, QStringLiteral("Download")),
      cbHeader(this, QStringLiteral("Headers only")),
      cbPause(this, QStringLiteral("Pause")),
      btBrowseFolder(this, QStringLiteral("Browse")),
      CheckBox1(this, QStringLiteral("Use this")),
      cbFollowRedirects(this, QStringLiteral("Follow redirects")),
      progressColumn(this),
      btCancel(this, QStringLiteral("Cancel")),
      Timer1(this, kTickMs) {
    setWindowTitle(QStringLiteral("Hopvane"));
    ComboBox1.SetItems({QStringLiteral("http://www.example.com/images/photo.jpg?size=large&id=42"),
                        QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"),
                        QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9"),
                        QStringLiteral("10")});
    ComboBox1.SetText(QStringLiteral("ComboBox1"));
    edReferer.SetText(QStringLiteral("edReferer"));
    Memo1.SetText(QStringLiteral("Memo1"));
    Memo1.SetMaxLines(kLogLines);
    // While the pacer holds the window's painting, the log's new lines wait
    // with it: they go in, in one edit, just before the paint.
    Memo1.SetDeferWhile([this] { return paintPacer_.Holding(); });
    paintPacer_.beforePaint = [this] { Memo1.Flush(); };
    Memo2.SetText(QStringLiteral("Memo1"));
    cbPause.widget()->setToolTip(QStringLiteral("Pause after current download"));
    btDownload.OnClick = [this] { btDownloadClick(); };
    // Enter in the URL box is a press of Download, as a user would make it.
    ComboBox1.OnEnter = [this] {
        if (btDownload.Enabled()) btDownload.Click();
    };
    btBrowseFolder.OnClick = [this] { btBrowseFolderClick(); };
    CheckBox1.OnClick = [this] { CheckBox1Click(); };
    btCancel.OnClick = [this] { btCancelClick(); };
    btCancel.SetEnabled(false);
    Timer1.OnTimer = [this] { Timer1Timer(); };
    askQuit = DefaultQuitQuestion(this);
    BuildLayout();
    InstallLinkIntake(*this);
    ConnectDownload();
    // The server's own job from its command line waits first.
    if (jobQueue) {
        for (const auto& own : *jobQueue) downloads_.AddWaiting(ReadJobTexts(*own));
        jobQueue.reset();
    }

    // The server's first steps on the slot.
    if (!slotView) {
        Memo1.AppendLine(QStringLiteral("Could not map view of file"));
        return;
    }
    Memo1.AppendLine(QStringLiteral("SHM status: %1").arg(jobSlot.LoadState()));
    if (createdSlot && instanceRole == ROLE_SERVER) {
        jobSlot.StoreState(SLOT_SERVER_STARTING);
        StartTick();
    }
}

TForm1::~TForm1() {
    // The interface reads the list: it leaves the bus first.
    busService.reset();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!ConfirmClose()) {
        event->ignore();  // everything goes on as before the close
        return;
    }
    if (!closed_) FormClose();
    event->accept();
}

void TForm1::FormShow() {
    // Once per window, however it is reached (the first show, or a direct
    // call before it): a second run would start a second worker and take
    // the queue journal's jobs in twice.
    if (shown_) return;
    shown_ = true;
    if (ParamCount() >= 2 && Application) Application->Minimize();
    // Take over as server only while a launch waits for us and no live
    // server holds the slot: one server per slot.
    // The exchange, not a store: a launch that another server has served
    // meanwhile may already carry a posted job, which FREE would lose.
    if (serverRequested && slotView && jobSlot.LoadState() == SLOT_LAUNCHING && jobSlot.TakeServerRole()) {
        if (jobSlot.CompareExchangeState(SLOT_LAUNCHING, SLOT_FREE)) {
            instanceRole = ROLE_SERVER;
            StartTick();
        } else {
            jobSlot.DropServerRole();
        }
    }
    LoadSettings();
    logQueue = std::make_unique<TLogQueue>();
    LoadHistory();
    if (slotView && instanceRole == ROLE_SERVER && jobSlot.LoadState() == SLOT_SERVER_STARTING) {
        jobSlot.StoreState(SLOT_FREE);
        Memo1.AppendLine(QStringLiteral("shm flag: %1").arg(jobSlot.LoadState()));
    }
    setWindowTitle(QStringLiteral("Hopvane server"));
    // libcurl's process-wide set-up, once, before the worker can start.
    if (instanceRole == ROLE_SERVER && !curlInitialized) {
        curl_global_init(CURL_GLOBAL_ALL);
        curlInitialized = true;
    }
    if (instanceRole == ROLE_SERVER) UseNotifier(TNotifier::ForThisSession());
    threadCurl = new TThreadCurl(true);
    workerWake_.Watch(&threadCurl->AnyRequestEnded());
    finishWake_.Watch(&downloads_.FinishedAside());
    RestoreQueue();
    if (slotView && instanceRole == ROLE_SERVER) {
        slotWatcher_ = std::make_unique<TSlotWatcher>(
            &slotView->slotState, [this](bool* tookIn) { return downloads_.IntakeFromSlot(tookIn); });
        slotWatcher_->Observe(jobSlot.LoadState());
        slotWake_.Watch(&slotWatcher_->Posted());
    }
    if (instanceRole == ROLE_SERVER && offerBusInterface) StartBusInterface(QDBusConnection::sessionBus());
}

void TForm1::StartTick() {
    if (std::getenv("HOPVANE_TEST_NO_TICK") == nullptr) Timer1.SetEnabled(true);
}

void TForm1::SetWakeUpsEnabled(bool enabled) {
    wakeUpsEnabled_ = enabled;
    workerWake_.SetEnabled(enabled);
    finishWake_.SetEnabled(enabled);
    slotWake_.SetEnabled(enabled);
}

void TForm1::FormClose() {
    // No tick, not even one that this close interrupts, acts after it.
    closed_ = true;
    Timer1.SetEnabled(false);
    // No call from the bus reaches a list that is closing (the object
    // itself goes with the window: a call may be what runs this close).
    if (busService) busService->Stop();
    workerWake_.Watch(nullptr);
    finishWake_.Watch(nullptr);
    slotWake_.Watch(nullptr);
    slotWatcher_.reset();
    // From now on clients see that no server takes jobs in, and say so,
    // instead of posting jobs that this closing server would drop.
    if (instanceRole == ROLE_SERVER && slotView) jobSlot.DropServerRole();
    // No journal write follows the close: a server started meanwhile may
    // take the journal over at once.
    downloads_.ReleaseJournal();
    SaveSettings();
    downloads_.Close();
    // The stop aborts a running request; the wait is bounded, and libcurl's
    // global clean-up never runs while the worker might still be in a request.
    bool workerGone = true;
    if (threadCurl) {
        threadCurl->Stop();
        workerGone = threadCurl->WaitFor(kWorkerLeaveMs);
    }
    if (instanceRole != ROLE_CLIENT && workerGone) {
        curl_global_cleanup();
        curlInitialized = false;
    }
}

void TForm1::btBrowseFolderClick() {
    // The picker opens where the field points, or as near to it as exists.
    const std::string start = NearestExistingFolder(To8Bit(edOutFolder.Text()));
    FileOpenDialog1.SetStartFolder(start.empty() ? QDir::homePath() : From8Bit(start));
    if (FileOpenDialog1.Execute(this)) edOutFolder.SetText(FileOpenDialog1.FileName());
}
