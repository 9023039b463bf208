#pragma once
#include <QKeySequence>
#include <QObject>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QSpinBox;
class QToolBar;
class TDownload;
class TDownloadPane;
class TForm1;

// What the user does to the selected rows of the list: a toolbar at the
// top of the pane, the same actions in a context menu on the table, and
// their keys (Delete removes, Enter opens, Space pauses or resumes). Each
// action acts on every selected row it applies to, through the form's row
// handlers; the toolbar also holds "Downloads at once" and the settings.
class TRowActionsBar : public QObject {
public:
    TRowActionsBar(TForm1& form, TDownloadPane& pane);

    enum class Act {
        Pause, Resume, PauseOrResume, Cancel, Retry, Remove, RemoveAndDelete, Open, OpenFolder,
        CopyLink, MoveUp, MoveDown, MoveTop, MoveBottom, StartNow, SpeedLimit, ChangeLink,
        CopyChecksum, VerifyChecksum
    };
    // Runs the action on the selected rows; the number of rows it acted on.
    int Run(Act act);
    // The entries of the context menu for the selection as it stands.
    std::vector<Act> MenuFor() const;

    // Asked before bytes or a file would be thrown away; true: go on.
    // Tests answer it in place of the dialog.
    std::function<bool(const QString& question)> confirm;
    // Opens a file or folder through the desktop's default handler; tests
    // replace it to see what would be opened.
    std::function<bool(const QUrl& url)> open;
    // Asks what to check the selected files against (a digest, or a
    // checksum file's URL or path); none: the user cancelled. `tell` shows
    // why it cannot be checked. Tests answer both in place of the dialogs.
    std::function<std::optional<QString>(const QString& fileName)> askChecksum;
    std::function<void(const QString& why)> tell;
    // Asks a row's own speed limit (bytes per second, 0: none), showing
    // `current`; nothing when the user cancels. Tests answer it in place of
    // the dialog.
    std::function<std::optional<std::uint64_t>(std::uint64_t current)> askSpeedLimit;
    // Asks a fresh link for a row's file, showing its `current` one;
    // nothing when the user cancels. Tests answer it in place of the dialog.
    std::function<std::optional<QString>(const QString& current)> askLink;

    QToolBar* toolBar() const { return toolBar_; }
    QSpinBox* downloadsAtOnce() const { return downloadsAtOnce_; }
    // The global speed limit's quick control (kB/s, "none").
    QSpinBox* speedLimit() const { return speedLimit_; }
    // Cancelling throws bytes away only past this much (1 MiB): it asks.
    static constexpr std::uint64_t kAskAbove = 1024 * 1024;

private:
    bool Applies(Act act, const TDownload& row) const;
    bool RunOn(Act act, const TDownload& row);
    int RunSpeedLimit(const std::vector<std::uint64_t>& ids);
    // The published file or its folder, when it is still a regular file
    // of ours at that path (never a link put there since).
    static bool PublishedFileStands(const std::string& path);
    void ShowMenu(const QPoint& at);
    int RunVerify(const std::vector<std::uint64_t>& ids);
    QAction* AddAction(const QString& text, Act act, const QKeySequence& key = QKeySequence());

    TForm1& form_;
    TDownloadPane& pane_;
    QToolBar* toolBar_;        // owned by the pane
    QSpinBox* downloadsAtOnce_;  // owned by the toolbar
    QSpinBox* speedLimit_;       // owned by the toolbar
};

// The words an action shows.
QString ActText(TRowActionsBar::Act act);
