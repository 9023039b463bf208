/*
 * Turns clicks, menu entries and keys on the download table into calls on the form for the
 * selected rows. All of them end in Run, which takes the selected ids, finds each row anew and
 * lets Applies decide whether RunOn may act on it. Copying is done inside Run, while the speed
 * limit and the checksum ask one question for the whole selection. The dialogs sit behind
 * std::function members that the constructor sets first, so replacing one changes what later
 * actions ask. The two spin boxes report edits to the form and follow it through settingsChanged.
 */
#include "window/RowActionsBar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "downloads/Download.h"
#include "downloads/SequencerState.h"
#include "ui/TextCodec.h"
#include "window/DownloadPane.h"
#include "window/SettingsDialog.h"
#include "window/SpeedLimitBox.h"
#include "window/UMain.h"

namespace {

using Act = TRowActionsBar::Act;

bool Waiting(const TDownload& row) {
    return row.keeping == TDownload::Keeping::Waiting;
}

// An outcome alone is not enough: the sequencer must be idle and no keeping state set. Waiting and
// Ended therefore never hold together.
bool Ended(const TDownload& row) {
    return row.outcome != TDownload::Outcome::None && row.seqState == SEQ_IDLE &&
           row.keeping == TDownload::Keeping::None;
}

// Cuts the path at its last slash: "/a/b.bin" gives "/a", "/b.bin" gives "/" rather than an empty
// text, and "b.bin", with no slash, gives an empty one.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

QString ActText(Act act) {
    switch (act) {
        case Act::Pause: return QStringLiteral("Pause");
        case Act::Resume: return QStringLiteral("Resume");
        case Act::PauseOrResume: return QStringLiteral("Pause or resume");
        case Act::Cancel: return QStringLiteral("Cancel");
        case Act::Retry: return QStringLiteral("Retry");
        case Act::Remove: return QStringLiteral("Remove from list");
        case Act::RemoveAndDelete: return QStringLiteral("Remove and delete file");
        case Act::Open: return QStringLiteral("Open file");
        case Act::OpenFolder: return QStringLiteral("Open folder");
        case Act::CopyLink: return QStringLiteral("Copy link");
        case Act::MoveUp: return QStringLiteral("Move up");
        case Act::MoveDown: return QStringLiteral("Move down");
        case Act::MoveTop: return QStringLiteral("Move to top");
        case Act::MoveBottom: return QStringLiteral("Move to bottom");
        case Act::StartNow: return QStringLiteral("Start now");
        case Act::SpeedLimit: return QStringLiteral("Speed limit...");
        case Act::ChangeLink: return QStringLiteral("Change link...");
        case Act::CopyChecksum: return QStringLiteral("Copy SHA-256");
        case Act::VerifyChecksum: return QStringLiteral("Verify checksum...");
    }
    return QString();
}

// The order matters: the dialogs are set before an action can run, and each spin box gets its
// value before its signal is connected, so that filling it in does not set the form's limits.
TRowActionsBar::TRowActionsBar(TForm1& form, TDownloadPane& pane)
    : QObject(&pane), form_(form), pane_(pane), toolBar_(new QToolBar(&pane)), downloadsAtOnce_(new QSpinBox) {
    confirm = [&pane](const QString& question) {
        return QMessageBox::question(&pane, QStringLiteral("Hopvane"), question) == QMessageBox::Yes;
    };
    open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    askChecksum = [&pane](const QString& fileName) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(
            &pane, QStringLiteral("Verify checksum"),
            QStringLiteral("Check %1 against a digest (SHA-256, SHA-1 or MD5),\nor a checksum file's URL or path:")
                .arg(fileName),
            QLineEdit::Normal, QString(), &ok);
        if (!ok) return std::nullopt;
        return text;
    };
    tell = [&pane](const QString& why) { QMessageBox::warning(&pane, QStringLiteral("Verify checksum"), why); };
    askSpeedLimit = [&pane](std::uint64_t current) -> std::optional<std::uint64_t> {
        bool ok = false;
        const int kb = QInputDialog::getInt(&pane, QStringLiteral("Hopvane"),
                                            QStringLiteral("Speed limit of this download in kB/s (0: none):"),
                                            SpeedLimitToBox(current), 0, 2'000'000'000, 100, &ok);
        if (!ok) return std::nullopt;
        // The box holds whole kB, so an exact limit in bytes can be lost in it. OK on an unchanged
        // number hands back the exact limit instead of one computed from the number.
        return kb == SpeedLimitToBox(current) ? current : SpeedLimitFromBox(kb);
    };

    askLink = [&pane](const QString& current) -> std::optional<QString> {
        bool ok = false;
        const QString url = QInputDialog::getText(&pane, QStringLiteral("Change link"),
                                                  QStringLiteral("A new link for the same file; the bytes on disk "
                                                                 "are kept when the new link's file has their length:"),
                                                  QLineEdit::Normal, current, &ok);
        if (!ok || url.trimmed().isEmpty()) return std::nullopt;
        return url.trimmed();
    };
    toolBar_->setObjectName(QStringLiteral("rowActions"));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    AddAction(ActText(Act::Pause), Act::Pause);
    AddAction(ActText(Act::Resume), Act::Resume);
    AddAction(ActText(Act::Cancel), Act::Cancel);
    AddAction(ActText(Act::Retry), Act::Retry);
    AddAction(QStringLiteral("Remove"), Act::Remove, QKeySequence(Qt::Key_Delete));
    AddAction(QStringLiteral("Open"), Act::Open, QKeySequence(Qt::Key_Return));
    AddAction(QStringLiteral("Top"), Act::MoveTop);
    toolBar_->addSeparator();
    toolBar_->addWidget(new QLabel(QStringLiteral(" Downloads at once: ")));
    downloadsAtOnce_->setObjectName(QStringLiteral("downloadsAtOnce"));
    // Range first: a spin box starts at 0 to 99 and setValue cuts to the range, so a larger number
    // would be lost the other way round.
    downloadsAtOnce_->setRange(1, TSettingsDialog::kMostDownloadsAtOnce);
    downloadsAtOnce_->setValue(form_.Downloads().maxRunning);
    toolBar_->addWidget(downloadsAtOnce_);
    connect(downloadsAtOnce_, &QSpinBox::valueChanged, this, [this](int n) {
        if (n != form_.Downloads().maxRunning) form_.SetDownloadsAtOnce(n);
    });
    // A line of its own under the actions: the pane is too narrow at the
    // window's default size for one more control beside them.
    auto* limits = new QToolBar(&pane);
    limits->setObjectName(QStringLiteral("speedLimits"));
    limits->addWidget(new QLabel(QStringLiteral(" Speed limit, all downloads: ")));
    speedLimit_ = NewSpeedLimitBox(limits);
    speedLimit_->setObjectName(QStringLiteral("speedLimit"));
    speedLimit_->setToolTip(QStringLiteral("Speed limit of all downloads together, kB/s; 0: none"));
    ShowSpeedLimit(*speedLimit_, form_.Downloads().maxSpeed);
    limits->addWidget(speedLimit_);
    connect(speedLimit_, &QSpinBox::valueChanged, this, [this] {
        form_.SetSpeedLimit(SpeedLimitShown(*speedLimit_, form_.Downloads().maxSpeed));
    });
    QAction* settings = toolBar_->addAction(QStringLiteral("Settings..."));
    connect(settings, &QAction::triggered, this, [this] { form_.ShowSettingsDialog(); });
    // The settings are loaded at the form's show, after this bar exists.
    form_.settingsChanged = [this] {
        // This can fire valueChanged, whose slot finds the number equal to maxRunning and does not
        // call the form back. The callback captures this bar, so it is valid only while the bar
        // lives.
        downloadsAtOnce_->setValue(form_.Downloads().maxRunning);
        const QSignalBlocker quiet(speedLimit_);  // showing the limit is no change of it
        ShowSpeedLimit(*speedLimit_, form_.Downloads().maxSpeed);
    };
    // Keys that are the table's alone: Space pauses or resumes.
    auto* space = new QAction(&pane);
    space->setShortcut(QKeySequence(Qt::Key_Space));
    // Works while the table or a child of it has the focus, so a space typed in another field
    // stays a space.
    space->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    pane_.table()->addAction(space);
    connect(space, &QAction::triggered, this, [this] { Run(Act::PauseOrResume); });

    // With another kind of layout, or none, the cast gives null and the bars stay children of the
    // pane that no layout places.
    if (auto* box = qobject_cast<QVBoxLayout*>(pane_.layout())) {
        box->insertWidget(0, toolBar_);
        box->insertWidget(1, limits);
    }
    pane_.table()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pane_.table(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ShowMenu(at); });
}

// Makes the toolbar button and, when a key is given, a second action on the table for it. A key
// set on the toolbar action itself would by default work in the whole window; this one needs the
// focus on the table.
QAction* TRowActionsBar::AddAction(const QString& text, Act act, const QKeySequence& key) {
    QAction* action = toolBar_->addAction(text);
    action->setToolTip(ActText(act));
    if (!key.isEmpty()) {
        // The table's keys: typing in the form's fields is never an action.
        auto* shortcut = new QAction(pane_.table());
        shortcut->setShortcut(key);
        shortcut->setShortcutContext(Qt::WidgetShortcut);
        pane_.table()->addAction(shortcut);
        connect(shortcut, &QAction::triggered, this, [this, act] { Run(act); });
    }
    connect(action, &QAction::triggered, this, [this, act] { Run(act); });
    return action;
}

// MenuFor uses this to offer entries and Run to skip rows. For example, a paused waiting row
// passes for Resume, ChangeLink and Remove, but not for Pause or Retry.
bool TRowActionsBar::Applies(Act act, const TDownload& row) const {
    const bool running = row.Running() && !Waiting(row);
    switch (act) {
        case Act::Pause: return running || (Waiting(row) && !row.paused);
        case Act::Resume: return Waiting(row) && row.paused;
        // At most one of the two holds for a row: Resume needs a paused waiting row, and Pause
        // takes a waiting row only when it is not paused.
        case Act::PauseOrResume: return Applies(Act::Pause, row) || Applies(Act::Resume, row);
        case Act::Cancel: return running || Waiting(row);
        case Act::Retry:
            return Ended(row) &&
                   (row.outcome == TDownload::Outcome::Failed || row.outcome == TDownload::Outcome::Cancelled);
        case Act::Remove: return Waiting(row) || Ended(row);
        case Act::RemoveAndDelete:
        case Act::Open: return Ended(row) && row.outcome == TDownload::Outcome::Finished && !row.endPath.empty();
        case Act::OpenFolder: return Ended(row) && !row.endPath.empty();
        case Act::CopyLink: return !row.texts.url.empty() || !row.job.url.empty();
        case Act::CopyChecksum: return !row.checksum.Sha256().empty();
        // A row that did not finish can be checked only when it already carries digests, and a
        // second check cannot start while one runs.
        case Act::VerifyChecksum:
            return Ended(row) && !row.endPath.empty() &&
                   (row.outcome == TDownload::Outcome::Finished || !row.checksum.digests.empty()) &&
                   row.checksum.verdict != TDownloadChecksum::Verdict::Checking;
        case Act::MoveUp:
        case Act::MoveDown:
        case Act::MoveTop:
        case Act::MoveBottom:
        case Act::StartNow: return Waiting(row);
        case Act::SpeedLimit: return running || Waiting(row);
        case Act::ChangeLink:
            return (Waiting(row) && row.paused) || (Ended(row) && row.outcome == TDownload::Outcome::Failed);
    }
    return false;
}

// An entry appears when at least one selected row can take it, so a running row and a paused
// waiting one together offer both Pause and Resume. The list below sets the menu's order;
// PauseOrResume is left to the Space key.
std::vector<Act> TRowActionsBar::MenuFor() const {
    std::vector<Act> entries;
    const std::vector<std::uint64_t> ids = pane_.SelectedIds();
    for (Act act : {Act::Pause, Act::Resume, Act::Cancel, Act::Retry, Act::ChangeLink, Act::StartNow, Act::Open, Act::OpenFolder,
                    Act::CopyLink, Act::CopyChecksum, Act::VerifyChecksum, Act::SpeedLimit, Act::MoveTop, Act::MoveUp, Act::MoveDown,
                    Act::MoveBottom, Act::Remove, Act::RemoveAndDelete}) {
        for (std::uint64_t id : ids) {
            const TDownload* row = form_.Downloads().Find(id);
            if (row && Applies(act, *row)) {
                entries.push_back(act);
                break;
            }
        }
    }
    return entries;
}

void TRowActionsBar::ShowMenu(const QPoint& at) {
    QMenu menu;
    for (Act act : MenuFor()) {
        QAction* entry = menu.addAction(ActText(act));
        connect(entry, &QAction::triggered, this, [this, act] { Run(act); });
    }
    // The point comes in the coordinates of the table's viewport, not of the table with its
    // headers, so the viewport has to map it. exec() blocks, which keeps the local menu alive
    // while it is shown.
    if (!menu.isEmpty()) menu.exec(pane_.table()->viewport()->mapToGlobal(at));
}

// Works on a snapshot of the selected ids, so that rows moved or removed on the way do not disturb
// the loops.
int TRowActionsBar::Run(Act act) {
    std::vector<std::uint64_t> ids = pane_.SelectedIds();
    // Moving several down or to the top goes last row first, so that they
    // keep their order among themselves.
    if (act == Act::MoveDown || act == Act::MoveTop) std::reverse(ids.begin(), ids.end());
    if (act == Act::CopyLink) {
        QStringList links;
        for (std::uint64_t id : ids)
            if (const TDownload* row = form_.Downloads().Find(id))
                links << From8Bit(row->texts.url.empty() ? row->job.url : row->texts.url);
        if (!links.isEmpty()) QApplication::clipboard()->setText(links.join(QLatin1Char('\n')));
        return static_cast<int>(links.size());
    }
    if (act == Act::SpeedLimit) return RunSpeedLimit(ids);
    if (act == Act::VerifyChecksum) return RunVerify(ids);
    if (act == Act::CopyChecksum) {
        QStringList digests;
        for (std::uint64_t id : ids)
            if (const TDownload* row = form_.Downloads().Find(id); row && !row->checksum.Sha256().empty())
                digests << From8Bit(row->checksum.Sha256());
        if (!digests.isEmpty()) QApplication::clipboard()->setText(digests.join(QLatin1Char('\n')));
        return static_cast<int>(digests.size());
    }
    int done = 0;
    for (std::uint64_t id : ids) {
        // Looked up again by id each time: an action or the events of a dialog on an earlier row
        // may have changed or removed this one.
        const TDownload* row = form_.Downloads().Find(id);
        if (row && Applies(act, *row) && RunOn(act, *row)) ++done;
    }
    return done;
}

// Asks once and starts the same check on the selected rows that fit. With five such rows, a to e,
// the question names "a, b, c, ...".
int TRowActionsBar::RunVerify(const std::vector<std::uint64_t>& ids) {
    std::vector<std::uint64_t> rows;
    QString names;
    for (std::uint64_t id : ids)
        if (const TDownload* row = form_.Downloads().Find(id); row && Applies(Act::VerifyChecksum, *row)) {
            rows.push_back(id);
            if (rows.size() <= 3) names += (names.isEmpty() ? QString() : QStringLiteral(", ")) + From8Bit(row->job.name);
        }
    if (rows.empty()) return 0;
    if (rows.size() > 3) names += QStringLiteral(", ...");
    const std::optional<QString> given = askChecksum(names);
    if (!given || given->trimmed().isEmpty()) return 0;
    int started = 0;
    for (std::uint64_t id : rows) {
        std::string why;
        if (form_.VerifyRow(id, To8Bit(*given), &why)) {
            ++started;
        } else {
            tell(From8Bit(why));
            break;  // the same text fails every row alike
        }
    }
    return started;
}

// lstat looks at the path's last part itself and does not follow it, so a symbolic link fails the
// regular-file test even when it points to a regular file. A missing path, a folder and another
// user's file fail too.
bool TRowActionsBar::PublishedFileStands(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Run has just checked Applies for this row. The id is copied first, because a dialog runs events
// and the form calls that follow one need nothing more from the row.
bool TRowActionsBar::RunOn(Act act, const TDownload& row) {
    const std::uint64_t id = row.id;
    switch (act) {
        case Act::Pause: return form_.PauseRow(id);
        case Act::Resume: return form_.ResumeRow(id);
        case Act::PauseOrResume: return row.paused ? form_.ResumeRow(id) : form_.PauseRow(id);
        case Act::Cancel: {
            const std::uint64_t bytes = row.Counters().bodyBytes;
            // The test is strict: with kAskAbove at 1048576, exactly that many bytes are dropped
            // without a question and 1048577 bring one up.
            if (bytes > kAskAbove &&
                !confirm(QStringLiteral("Cancel %1? The %2 bytes downloaded so far are thrown away.")
                             .arg(From8Bit(row.job.name.empty() ? row.job.url : row.job.name))
                             .arg(bytes)))
                return false;
            return form_.CancelRow(id);
        }
        case Act::Retry: return form_.RetryRow(id);
        case Act::Remove: return form_.RemoveRow(id);
        case Act::RemoveAndDelete: {
            // A copy, since the row may change or go while the question is open.
            const std::string path = row.endPath;
            if (!confirm(QStringLiteral("Remove the download and delete %1?").arg(From8Bit(path)))) return false;
            // Only the file we published, as it still stands: never through
            // a link or into what another user put there since.
            if (PublishedFileStands(path) && ::unlink(path.c_str()) != 0) return false;
            // Also reached when the file no longer stands: then nothing is deleted and just the
            // row goes. A failed unlink returns before this, so the row stays in the list with its
            // path.
            return form_.RemoveRow(id);
        }
        case Act::Open:
            if (!PublishedFileStands(row.endPath)) return false;
            return open(QUrl::fromLocalFile(From8Bit(row.endPath)));
        case Act::OpenFolder: return open(QUrl::fromLocalFile(From8Bit(FolderOf(row.endPath))));
        case Act::MoveUp: return form_.MoveRow(id, TDownloadList::Move::Up);
        case Act::MoveDown: return form_.MoveRow(id, TDownloadList::Move::Down);
        case Act::MoveTop: return form_.MoveRow(id, TDownloadList::Move::Top);
        case Act::MoveBottom: return form_.MoveRow(id, TDownloadList::Move::Bottom);
        case Act::StartNow: return form_.StartRowNow(id);
        case Act::ChangeLink: {
            const std::optional<QString> url = askLink(From8Bit(row.texts.url.empty() ? row.job.url : row.texts.url));
            return url && form_.ChangeRowLink(id, *url);
        }
        // Run handles these before its loop, so they do not come here from it.
        case Act::SpeedLimit:
        case Act::CopyLink:
        case Act::CopyChecksum:
        case Act::VerifyChecksum: return false;
    }
    return false;
}

int TRowActionsBar::RunSpeedLimit(const std::vector<std::uint64_t>& ids) {
    // One question for the whole selection, showing the first row's limit.
    std::vector<std::uint64_t> rows;
    std::uint64_t current = 0;
    for (std::uint64_t id : ids) {
        const TDownload* row = form_.Downloads().Find(id);
        if (!row || !Applies(Act::SpeedLimit, *row)) continue;
        // rows is still empty only at the first row that fits, so a skipped row's limit is never
        // the one shown.
        if (rows.empty()) current = row->speedLimit;
        rows.push_back(id);
    }
    if (rows.empty()) return 0;
    const std::optional<std::uint64_t> limit = askSpeedLimit(current);
    if (!limit) return 0;
    int done = 0;
    // The answer replaces differing limits of the other rows too; a row the form refuses is not
    // counted.
    for (std::uint64_t id : rows) done += form_.SetRowSpeedLimit(id, *limit) ? 1 : 0;
    return done;
}
