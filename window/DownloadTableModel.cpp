/*
 * Serves the download list to Qt views from three parallel vectors: the download pointers, their
 * ids and the facts last read from each. Refresh compares the list's revision with its own: a
 * difference rebuilds the vectors inside a model reset, otherwise ReadMoved reads rows again and
 * signals the changed ones. data goes through DownloadAt, which gives nothing once the list has
 * moved on, and CellText turns the held facts into text. So a repaint shows the figures of the
 * last Refresh even while a download runs on.
 */
#include "window/DownloadTableModel.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

#include "downloads/Download.h"
#include "downloads/DownloadList.h"
#include "ui/TextCodec.h"

TDownloadTableModel::TDownloadTableModel(const TDownloadList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list), revision_(list.Revision() + 1) {
    // Held out of date on purpose: the first Refresh fills it.
}

bool TDownloadTableModel::Current() const {
    return revision_ == list_.Revision();
}

void TDownloadTableModel::Refresh() {
    if (!Current()) {
        beginResetModel();
        // An ended row held before keeps its facts, unless a row was
        // touched since: ended rows change only so (and they keep their
        // order), and a thousand of them would be read on every reset.
        std::vector<std::uint64_t> endedIds;
        std::vector<RowFacts> endedFacts;
        // An equal touch count means the old facts of the ended rows, the first liveFrom_ ones,
        // still hold. The cut drops the rest, so a download that has just ended is read anew. With
        // a different count both lists stay empty and every row is read.
        if (touches_ == list_.TouchCount()) {
            ids_.resize(liveFrom_);
            facts_.resize(liveFrom_);
            endedIds = std::move(ids_);
            endedFacts = std::move(facts_);
        }
        rows_ = list_.Rows();
        const std::size_t ended = std::min(list_.EndedCount(), rows_.size());
        ids_.clear();
        facts_.clear();
        ids_.reserve(rows_.size());
        facts_.reserve(rows_.size());
        // Where the search in the old ended rows goes on: behind the last match, as both sequences
        // keep one order. Old ids 3, 5, 8 and new 3, 8, 9 match at 0 and 2; 9 is found nowhere and
        // is read.
        std::size_t held = 0;
        for (std::size_t row = 0; row < rows_.size(); ++row) {
            const TDownload& download = *rows_[row];
            std::size_t at = held;
            if (row < ended)
                while (at < endedIds.size() && endedIds[at] != download.id) ++at;
            ids_.push_back(download.id);
            if (row < ended && at < endedIds.size()) {
                facts_.push_back(endedFacts[at]);
                held = at + 1;
            } else {
                facts_.push_back(ReadRowFacts(download));
            }
        }
        // Set before endResetModel, as views may ask for cells from within it and DownloadAt
        // answers null while the revisions differ.
        revision_ = list_.Revision();
        touches_ = list_.TouchCount();
        // The rows are the ended ones, the last ended, those in progress,
        // then the waiting ones: the middle ones move from pass to pass.
        liveFrom_ = ended;
        // The min keeps the unsigned subtraction from wrapping below zero, the max keeps the range
        // from ending before it starts.
        liveTo_ = std::max(liveFrom_, rows_.size() - std::min(list_.WaitingCount(), rows_.size()));
        endResetModel();
    } else {
        // A touched row may be any one: all are read once.
        const bool touched = touches_ != list_.TouchCount();
        touches_ = list_.TouchCount();
        if (touched)
            ReadMoved(0, rows_.size());
        else
            ReadMoved(liveFrom_, liveTo_);
    }
    if (refreshed) refreshed();
}

void TDownloadTableModel::ReadMoved(std::size_t from, std::size_t to) {
    // Only rows whose facts moved are repainted, in runs of neighbours:
    // with a thousand rows most passes touch one.
    std::size_t runStart = to;
    // Goes one round past the last row, with `moved` false, so that a run reaching the end is
    // reported too; runStart equal to `to` means no run is open. With rows 1, 2 and 4 of 5 moved,
    // the signals cover 1 to 2, then 4 to 4.
    for (std::size_t row = from; row <= to; ++row) {
        bool moved = false;
        if (row < to) {
            const RowFacts now = ReadRowFacts(*rows_[row]);
            RowFacts& held = facts_[row];
            moved = !(now == held);
            // Stored before the signal goes out, since a view answering it reads facts_ through
            // data.
            if (moved) held = now;
        }
        if (moved && runStart == to) runStart = row;
        if (!moved && runStart != to) {
            emit dataChanged(index(static_cast<int>(runStart), 0), index(static_cast<int>(row) - 1, ColumnCount - 1));
            runStart = to;
        }
    }
}

const TDownload* TDownloadTableModel::DownloadAt(int row) const {
    if (!Current() || row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return rows_[static_cast<std::size_t>(row)];
}

// The ids are copies, so unlike DownloadAt this answers for the held rows even while they are out
// of date.
std::uint64_t TDownloadTableModel::IdAt(int row) const {
    if (row < 0 || row >= static_cast<int>(ids_.size())) return 0;
    return ids_[static_cast<std::size_t>(row)];
}

int TDownloadTableModel::RowOf(std::uint64_t id) const {
    for (std::size_t row = 0; row < ids_.size(); ++row)
        if (ids_[row] == id) return static_cast<int>(row);
    return -1;
}

int TDownloadTableModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TDownloadTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TDownloadTableModel::data(const QModelIndex& index, int role) const {
    const TDownload* download = DownloadAt(index.row());
    if (!download || index.column() < 0 || index.column() >= ColumnCount) return QVariant();
    const RowFacts& facts = facts_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return CellText(*download, facts, index.column());
        case Qt::ToolTipRole:
            // The long texts may be cut by their column: whole on hover.
            if (index.column() == Name || index.column() == State || index.column() == Folder)
                return CellText(*download, facts, index.column());
            return QVariant();
        case Qt::TextAlignmentRole:
            if (index.column() == Size || index.column() == Speed || index.column() == TimeLeft)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return QVariant();
        case Qt::ForegroundRole:
            // A failure stands out from the finished rows around it.
            if (index.column() == State && facts.outcome == TDownload::Outcome::Failed)
                return QBrush(QColor(0xa0, 0x10, 0x10));
            return QVariant();
        case kPercentRole:
            if (index.column() != Progress) return QVariant();
            // Tests the optional, not the number: 0 percent is a value and is returned, while an
            // unknown share gives an empty variant.
            if (const auto percent = RowPercent(facts)) return *percent;
            return QVariant();
        default:
            return QVariant();
    }
}

// Until a download has begun, its name and folder come from the queued texts; afterwards they come
// from its job.
QString TDownloadTableModel::CellText(const TDownload& download, const RowFacts& facts, int column) const {
    switch (column) {
        case Name:
            return From8Bit(download.begun ? RowNameText(download.job.name, std::string(), download.job.url)
                                           : RowNameText(std::string(), download.texts.outFile, download.texts.url));
        case Size:
            return From8Bit(RowSizeText(facts));
        case Progress:
            return From8Bit(RowProgressText(facts));
        case Speed:
            return From8Bit(RowSpeedText(facts));
        case TimeLeft:
            return From8Bit(RowTimeLeftText(facts));
        case State:
            return From8Bit(RowStateText(facts, download.endWords));
        case Folder:
            return From8Bit(download.begun ? download.job.folder : download.texts.outFolder);
        default:
            return QString();
    }
}

QVariant TDownloadTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    // Indexed by enum Column, so the order must match; a column added there without a title here
    // would leave a null pointer at the end.
    static const char* const kTitles[ColumnCount] = {"Name", "Size", "Progress", "Speed", "Time left", "State",
                                                     "Folder"};
    if (section < 0 || section >= ColumnCount) return QVariant();
    return QString::fromLatin1(kTitles[section]);
}
