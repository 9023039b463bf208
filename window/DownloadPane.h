#pragma once
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class TDownload;
class QTableView;
class TDownloadTableModel;

// The download list's pane: the table of every download and, below it, the
// selected row's SHA-256 and own log lines (its steps and the worker's lines of its
// requests). Rows can be selected several at once; a selection is kept
// by download, across the list's changes. The pane's layout (a vertical
// box) takes a toolbar at its top. GUI thread only.
class TDownloadPane : public QWidget {
public:
    // `model` must outlive the pane.
    explicit TDownloadPane(TDownloadTableModel& model, QWidget* parent = nullptr);
    ~TDownloadPane() override;

    // The ids of the selected rows' downloads, in the list's order: what
    // an action on the selection acts on.
    std::vector<std::uint64_t> SelectedIds() const;
    // Selects the row of this download alone and makes it the current one;
    // false when no row has it.
    bool SelectId(std::uint64_t id);

    QTableView* table() const { return table_; }
    QPlainTextEdit* rowLog() const { return rowLog_; }
    // The selected row's SHA-256 and the verdict of its last check.
    QLineEdit* rowDigest() const { return rowDigest_; }

private:
    void SetUpColumns();
    // Shows the current row's own log, appending only what came since.
    void FollowRowLog();
    void ShowRowDigest(const TDownload* download);
    void KeepSelection();
    void RestoreSelection();

    TDownloadTableModel& model_;
    QTableView* table_;        // owned by its Qt parent
    QPlainTextEdit* rowLog_;   // owned by its Qt parent
    QLineEdit* rowDigest_;     // owned by its Qt parent
    // What the log view shows: whose lines, how many, the last of them.
    std::uint64_t shownId_ = 0;
    std::size_t shownLines_ = 0;
    std::string lastLine_;
    // The selection across a model reset.
    std::vector<std::uint64_t> keptIds_;
    std::uint64_t keptCurrent_ = 0;
};
