#pragma once
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handoff/JobRecord.h"

#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/ComboBox.h"
#include "ui/Edit.h"
#include "ui/FileOpenDialog.h"
#include "ui/Label.h"
#include "ui/Memo.h"
#include "ui/Timer.h"
#include "window/ProgressColumn.h"
#include "window/WakeWatch.h"

class QSplitter;
class TSlotWatcher;
class TThreadCurl;
class TPartialFile;
class TDownload;
class TNotifier;
class JournalLock;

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

    // Fixes the download's job (currentJob) from the fields.
    void FixCurrentJob();
    // Puts the fields' texts at the end of the job queue as a job of their
    // own, as a client's hand-off would; an empty URL adds nothing.
    void QueueTypedJob();
    // Sets the Outfile field from the program's side: `forJob` when the
    // text is the name a dispatched job carries (used as given for that
    // job), else a name derived or loaded (never reused unedited).
    void SetOutfileByProgram(const QString& text, bool forJob);

    // Output naming and saving.
    void DeriveOutputName();
    void FinishDownload();

    // The job queue's turn of a tick.
    void PollQueue();

    // The queue journal: the running job and the waiting ones, rewritten
    // on every change of either and taken back at a server's show.
    void RestoreQueue();
    // Takes the journal's lock; false (said on standard error and in the
    // log) when another server keeps this journal: this one then keeps none.
    bool TakeJournal();
    // Lets the next server have the journal; this one writes it no more.
    void ReleaseJournal();
    // `durableNow`: on disk when it returns, also inside a FolderSyncBatch.
    void SaveQueueJournal(bool durableNow = false);
    void NoteJobDispatched(const JobTexts& job);  // the queue hands a job to the Download button
    void NoteDownloadStarted();                   // at the download's first step
    void NoteDownloadEnded();                     // after its finish, well or badly
    // Logs the files among `paths` (from a FolderSyncBatch) whose replace
    // did not become durable, as their own save would have.
    void ReportUnsynced(const std::vector<std::string>& paths);
    // The running download, if any, and the waiting jobs.
    int UnfinishedDownloads() const;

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

    // The running download's partial file (a view of its field).
    std::shared_ptr<TPartialFile>& partialFile;

    // Desktop notifications of finished and failed downloads; null when the
    // process shows none (offscreen, no session bus). Created at show.
    std::unique_ptr<TNotifier> notifier;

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
    // The running download: the window shows what it says.
    TDownload& download_;

    void BuildLayout();
    void PlaceControls();

    // Passes: a tick, or a wake-up, runs passes until none is wanted.
    void RunPasses();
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
    void Log(const QString& line);

    // The progress column, Cancel and notifications (DownloadControls.cpp).
    void DownloadStartedControls();
    void UpdateProgressColumn();
    // `refusal`: why the download was refused before any request, for the
    // notification (the worker's record is still the last download's).
    void DownloadEndedControls(bool cancelled, const QString& refusal = QString());

    bool ConfirmClose();

    bool shown_ = false;
    bool closed_ = false;
    TWakeWatch workerWake_{[this] { WakeUp(); }};
    // A server's watcher on the slot: a client's post runs a pass at once.
    std::unique_ptr<TSlotWatcher> slotWatcher_;
    TWakeWatch slotWake_{[this] { WakeUp(); }};  // after the watcher: destroyed before it
    bool wakeUpsEnabled_ = true;
    int passDepth_ = 0;            // passes running (one inside another's log drain)
    bool passAgain_ = false;       // run one more pass when the current one ends
    bool finishedInPass_ = false;  // the sequencer's steps of this pass ended a download
    bool quitWithoutAsking_ = false;
    std::optional<JobTexts> dispatchedJob_;  // handed to the Download button, not yet started
    std::optional<JobTexts> runningJob_;     // the download in progress, as the journal keeps it
    bool journalFailing_ = false;            // the last journal write failed
    std::unique_ptr<JournalLock> journalLock_;  // held while this server keeps the journal
    bool journalRefused_ = false;               // another server keeps it: none here
    // The keys of unguessable partial-file names (in folders others can
    // write), kept in the journal with their jobs: the dispatched one's and
    // those of restored jobs still waiting (the running one's is its own).
    std::string dispatchedPartKey_;
    std::map<const JobRecord*, std::string> waitingPartKeys_;
    bool JournalHoldsRunningJob() const;  // a journal is kept, and holds the running job
    bool JournalUpToDate() const;         // no journal is kept, or it stands as the queue is
    void NotePartKey(const std::string& key);

    // The Outfile text the program set last, and whether it was a job's own.
    QString programOutfile_;
    bool programOutfileForJob_ = false;
    bool hasProgramOutfile_ = false;
};

extern TForm1* Form1;
