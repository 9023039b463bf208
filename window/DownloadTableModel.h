#pragma once
#include <QAbstractTableModel>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "window/DownloadRowText.h"

class TDownload;
class TDownloadList;

// The download list as a table: one row per download in the list's order
// (ended, running, waiting), the columns below. It only reads the list.
// Refresh, at the end of each pass, resets the model when the rows' set or
// order changed and otherwise reports only the rows whose figures moved;
// it reads only the rows that can move (the last ended one and those in
// progress) unless the list says another was touched.
// Between a change of the list and the next Refresh every cell reads
// empty: the rows it holds may already be gone. GUI thread only.
class TDownloadTableModel : public QAbstractTableModel {
public:
    enum Column { Name, Size, Progress, Speed, TimeLeft, State, Folder, ColumnCount };
    // The Progress column's percentage (an int, 0 to 100) for its bar;
    // none while no share is known.
    static constexpr int kPercentRole = Qt::UserRole + 1;

    explicit TDownloadTableModel(const TDownloadList& list, QObject* parent = nullptr);

    void Refresh();
    // Runs after every Refresh (the pane follows its row's log with it).
    std::function<void()> refreshed;

    // The download of a row, or null when there is none or the rows are
    // out of date until the next Refresh.
    const TDownload* DownloadAt(int row) const;
    // The id of a row's download (0: none); the row of an id (-1: none).
    std::uint64_t IdAt(int row) const;
    int RowOf(std::uint64_t id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    bool Current() const;  // the rows held are those the list has
    QString CellText(const TDownload& download, const RowFacts& facts, int column) const;
    // Reads rows [from, to) again and reports those whose facts moved.
    void ReadMoved(std::size_t from, std::size_t to);

    const TDownloadList& list_;
    std::uint64_t revision_;
    std::uint64_t touches_ = 0;
    std::size_t liveFrom_ = 0;  // the rows [liveFrom_, liveTo_) can move between resets
    std::size_t liveTo_ = 0;
    std::vector<const TDownload*> rows_;
    std::vector<std::uint64_t> ids_;
    std::vector<RowFacts> facts_;
};
