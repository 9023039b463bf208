#pragma once
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "downloads/DownloadList.h"
#include "handoff/JobRecord.h"

#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/ComboBox.h"
#include "ui/Edit.h"
#include "ui/FileOpenDialog.h"
#include "ui/Label.h"
#include "ui/Memo.h"
#include "ui/Timer.h"
#include "window/PaintPacer.h"
#include "window/DownloadTableModel.h"
#include "window/ProgressColumn.h"
#include "window/QueueListing.h"
#include "window/WakeWatch.h"

class QDBusConnection;
class QSplitter;
class QUrl;
class TBusService;
class TChecksumChecks;
class TSlotWatcher;
class TThreadCurl;
class TNotifier;

// The main window: the fields of the current job, the log, the queue
// listing, the status line, and the GUI thread's share of the program's
// life (slot steps at construction and show, settings and history, the
// sequencer and the job queue driven by Timer1, the shutdown).
class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* owner = nullptr);
    ~TForm1() override;

    // Handlers.
    void FormShow();
    void FormClose();
    void btBrowseFolderClick();
    void btDownloadClick();
    void Timer1Timer();
    void CheckBox1Click();

    // Settings and URL history.
    void LoadSettings();
    void LoadHistory();
    void SaveSettings();
    // A finish's save: at once with one download at a time; with several,
    // the history now and the files at the end of the pass (SaveDueSettings),
    // at most twice a second while more downloads are to come.
    void SaveSettingsAtPassEnd();
    void SaveDueSettings();

    // Fixes the download's job (currentJob) from the fields.
    void FixCurrentJob();
    // Puts the fields' texts at the end of the job queue as a job of their
    // own, as a client's hand-off would; an empty URL adds nothing.
    void QueueTypedJob();
    // Checks a job's texts against the slot's field sizes, logs it ("Data
    // in to que:") and puts it at the end of the queue; the caller writes
    // the journal. False, logged, when a text would not fit.
    bool QueueJob(const JobTexts& texts);
    // Sets the Outfile field from the program's side: `forJob` when the
    // text is the name a dispatched job carries (used as given for that
    // job), else a name derived or loaded (never reused unedited).
    void SetOutfileByProgram(const QString& text, bool forJob);

    // Output naming and saving.
    void DeriveOutputName();
    void ShowDerivedName(const std::string& name);
    void FinishDownload();

    // The job queue's turn of a tick.
    void PollQueue();

    // The queue journal's share of a server's show: the lock, then the
    // jobs a close or a crash left.
    void RestoreQueue();
    // Logs the files among `paths` (from a FolderSyncBatch) whose replace
    // did not become durable, as their own save would have.
    void ReportUnsynced(const std::vector<std::string>& paths);
    // The running download, if any, and the waiting jobs.
    int UnfinishedDownloads() const;

    // The settings dialog (modal); what the user confirms is applied and
    // saved at once. `answer`, when set, stands in for the user (tests).
    void ShowSettingsDialog(const std::function<bool(class TSettingsDialog&)>& answer = {});
    // How many downloads may run at once, 1 to 10; saved with the settings.
    void SetDownloadsAtOnce(int count);
    // The speed limit of all downloads together, bytes per second (0:
    // none); shared among the running ones at once and saved.
    void SetSpeedLimit(std::uint64_t bytesPerSecond);
    // Told when the settings were loaded or changed (the list's toolbar
    // shows the number of downloads at once).
    std::function<void()> settingsChanged;

    // What the user does to a row (RowActions.cpp); false when it does not
    // apply to that row. Each runs a pass at once.
    bool PauseRow(std::uint64_t id);
    bool ResumeRow(std::uint64_t id);
    bool CancelRow(std::uint64_t id);
    bool RetryRow(std::uint64_t id);
    bool RemoveRow(std::uint64_t id);
    bool MoveRow(std::uint64_t id, TDownloadList::Move where);
    bool StartRowNow(std::uint64_t id);
    // A row's own speed limit (bytes per second, 0: none), at once.
    bool SetRowSpeedLimit(std::uint64_t id, std::uint64_t bytesPerSecond);
    // Checks a finished row's file against `text`: a digest, or a checksum
    // file's URL or path. The verdict comes on a later pass, in the row and
    // as a notification; false, with `why`, when the text is none of those.
    bool VerifyRow(std::uint64_t id, const std::string& text, std::string* why);
    // A fresh link for a paused or failed row's file; false (logged) when
    // the row takes none or the link is no http(s) URL.
    bool ChangeRowLink(std::uint64_t id, const QString& url);

    // Every download in queue order, the running one first: the window
    // shows what they say.
    TDownloadList& Downloads() { return downloads_; }
    const TDownloadList& Downloads() const { return downloads_; }
    // The list as a table for the window's list pane, refreshed by every pass.
    TDownloadTableModel& DownloadTable() { return downloadTable_; }

    // Closes as a signal does: without asking, even while a question is up.
    void CloseWithoutAsking();
    // Asked by a close while downloads are unfinished; true: quit. Empty:
    // never ask. Tests answer it in place of the dialog.
    std::function<bool(int unfinished)> askQuit;

    // The files beside the executable; tests point them elsewhere.
    QString settingsPath;
    QString historyPath;

    // Controls (owned by the Qt widget tree through their widgets).
    TComboBox ComboBox1;
    TEdit edReferer;
    TEdit edOutfile;
    TEdit edOutFolder;
    TEdit edCookie;
    TEdit edComment;
    TLabel Label6;
    TLabel Label1;
    TMemo Memo1;
    TMemo Memo2;
    TLabel Label2, Label3, Label4, Label5, Label7, Label8;
    TButton btDownload;
    TCheckBox cbHeader;
    TCheckBox cbPause;
    TButton btBrowseFolder;
    TCheckBox CheckBox1;
    TCheckBox cbFollowRedirects;
    TProgressColumn progressColumn;
    TButton btCancel;
    TTimer Timer1;
    TFileOpenDialog FileOpenDialog1;
    QSplitter* Splitter1 = nullptr;

    // The worker, created suspended at show and kept for the process's life;
    // replaced by a fresh one only after a stop has cut an over-long body.
    TThreadCurl* threadCurl = nullptr;

    // Desktop notifications of finished and failed downloads; null when the
    // process shows none (offscreen, no session bus). Created at show.
    std::unique_ptr<TNotifier> notifier;
    // Makes `use` the notifier; the actions picked on its notifications
    // act on their rows (NotificationActions.cpp).
    void UseNotifier(std::unique_ptr<TNotifier> use);
    // Hands a local file or folder to the desktop's default handler; empty:
    // QDesktopServices::openUrl. Tests put their own in.
    std::function<bool(const QUrl&)> openUrl;

    // The session-bus interface for scripts (BusInterface.cpp), started at
    // a server's show when `offerBusInterface` is set: the program sets it,
    // so a window made by a test stays off every bus unless it asks.
    bool offerBusInterface = false;
    std::unique_ptr<TBusService> busService;
    // Puts the interface on `bus`; logs once when it is off, and why.
    void StartBusInterface(const QDBusConnection& bus);

    // Cancel: aborts the running download at once; it ends as a failed one
    // (its partial file removed) and the queue goes on.
    void btCancelClick();

    // True once FormClose has run; from then on no tick does anything.
    bool Closed() const { return closed_; }

    // Wake-ups run a pass (the tick's work) as soon as the worker ends a
    // request, besides the ticks. Tests that drive the ticks by hand turn
    // them off, so that each pass happens where the test says.
    void SetWakeUpsEnabled(bool enabled);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The settings file alone, and the history: the entry of the download
    // that ends (returns the text typed meanwhile, to keep in the field)
    // and the file written and read back.
    void WriteSettingsFile();
    // `ownUrl`: the entry is the URL of the download that ends, whatever
    // the queue's state (several at once).
    std::optional<QString> NoteHistory(bool ownUrl = false);
    void WriteHistoryFile(const std::optional<QString>& typed);
    bool settingsDue_ = false;  // a finish waits for SaveDueSettings
    std::chrono::steady_clock::time_point settingsWrittenAt_{};  // SaveDueSettings' last write
    std::optional<QString> historyKeptText_;

    TDownloadList downloads_;
    TDownloadTableModel downloadTable_{downloads_};  // after the list: gone before it

    void BuildLayout();
    void PlaceControls();

    // Passes: a tick, or a wake-up, runs passes until none is wanted.
    void RunPasses();
    // Moves the rows' checksum checks on; an ended one is notified.
    void PollChecksumChecks();
    std::unique_ptr<TChecksumChecks> checksumChecks_;
    void OnePass();
    void WakeUp();
    // Starts Timer1, unless HOPVANE_TEST_NO_TICK is set (a testing aid: the
    // wake-ups alone must then move every job).
    void StartTick();

    // Parts of a pass.
    void DrainLog();
    // The running download's sequencer steps of this pass; false: the pass
    // ends without the status line.
    bool SequencerStep();
    // Gives the running download its hooks: the log, the fields at its
    // first step, the journal and the controls.
    void ConnectDownload();
    void WriteStatusLine();
    // "[N] " before a log line of download N while several may run at once.
    QString RowPrefix(std::uint64_t id) const;
    void Log(const QString& line);

    // The progress column, Cancel and notifications (DownloadControls.cpp).
    void DownloadStartedControls();
    void UpdateProgressColumn();
    // `refusal`: why the download was refused before any request, for the
    // notification (the worker's record is still the last download's).
    void DownloadEndedControls(bool cancelled, const QString& refusal = QString());

    bool ConfirmClose();
    // An action picked on download `id`'s notification.
    void NotificationAction(std::uint64_t id, const QString& key);

    bool shown_ = false;
    bool closed_ = false;
    TWakeWatch workerWake_{[this] { WakeUp(); }};
    TWakeWatch finishWake_{[this] { WakeUp(); }};  // a finish's file work ended aside
    // A server's watcher on the slot: a client's post runs a pass at once.
    std::unique_ptr<TSlotWatcher> slotWatcher_;
    TWakeWatch slotWake_{[this] { WakeUp(); }};  // after the watcher: destroyed before it
    bool wakeUpsEnabled_ = true;
    // While jobs wait or follow each other quickly, the window paints ten
    // times a second, not after every step.
    TPaintPacer paintPacer_{this, 100};
    int passDepth_ = 0;            // passes running (one inside another's log drain)
    bool passAgain_ = false;       // run one more pass when the current one ends
    bool finishedInPass_ = false;  // the sequencer's steps of this pass ended a download
    bool quitWithoutAsking_ = false;
    // The list's revision the queue listing (Memo2) was built at; the
    // waiting jobs change only with it.
    std::uint64_t listedRevision_ = 0;
    bool listed_ = false;
    TQueueListing queueListing_;
    // The Outfile text the program set last, and whether it was a job's own.
    QString programOutfile_;
    bool programOutfileForJob_ = false;
    bool hasProgramOutfile_ = false;
};

extern TForm1* Form1;
