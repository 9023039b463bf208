#include "window/DownloadPane.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>

#include "downloads/Download.h"
#include "ui/TextCodec.h"
#include "window/DownloadRowText.h"
#include "window/DownloadTableModel.h"
#include "window/ProgressDelegate.h"

namespace {
constexpr int kCellPadding = 10;  // the style's margins on both sides of a cell's text
constexpr int kTableShare = 3;    // the table's share of the height, against the log's 2
constexpr int kLogShare = 2;
}  // namespace

TDownloadPane::TDownloadPane(TDownloadTableModel& model, QWidget* parent)
    : QWidget(parent), model_(model), table_(new QTableView), rowLog_(new QPlainTextEdit), rowDigest_(new QLineEdit) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("rowSplitter"));
    split->setChildrenCollapsible(false);
    split->addWidget(table_);
    // Under the table: the selected row's digest, then its log.
    auto* below = new QWidget;
    auto* belowLayout = new QVBoxLayout(below);
    belowLayout->setContentsMargins(0, 0, 0, 0);
    belowLayout->setSpacing(2);
    belowLayout->addWidget(rowDigest_);
    belowLayout->addWidget(rowLog_);
    split->addWidget(below);
    split->setStretchFactor(0, kTableShare);
    split->setStretchFactor(1, kLogShare);
    layout->addWidget(split);

    table_->setObjectName(QStringLiteral("downloadTable"));
    table_->setModel(&model_);
    table_->setItemDelegateForColumn(TDownloadTableModel::Progress, new TProgressDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    SetUpColumns();

    // Read-only but selectable, so the digest can be copied by hand too.
    rowDigest_->setObjectName(QStringLiteral("rowDigest"));
    rowDigest_->setReadOnly(true);
    rowDigest_->setFrame(false);
    rowDigest_->setPlaceholderText(QStringLiteral("SHA-256 of the selected download, once it has finished"));

    rowLog_->setObjectName(QStringLiteral("rowLog"));
    rowLog_->setReadOnly(true);
    rowLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
    rowLog_->setPlaceholderText(QStringLiteral("Select a download to see its log"));

    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex&, const QModelIndex&) { FollowRowLog(); });
    connect(&model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { KeepSelection(); });
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] { RestoreSelection(); });
    model_.refreshed = [this] { FollowRowLog(); };
}

TDownloadPane::~TDownloadPane() {
    model_.refreshed = nullptr;
}

void TDownloadPane::SetUpColumns() {
    const QFontMetrics metrics(table_->font());
    auto fit = [&](const char* widest) {
        return metrics.horizontalAdvance(QString::fromLatin1(widest)) + kCellPadding;
    };
    using M = TDownloadTableModel;
    QHeaderView* header = table_->horizontalHeader();
    // The figures get what their usual texts need; the name takes the rest,
    // so all seven columns show in the pane at the window's default size.
    // Longer texts are elided, and whole in their tooltips.
    header->setMinimumSectionSize(fit("Size"));
    header->setStretchLastSection(false);
    header->setSectionResizeMode(M::Name, QHeaderView::Stretch);
    table_->setColumnWidth(M::Size, fit("999.9 MB"));
    table_->setColumnWidth(M::Progress, fit("100%") + fit("100"));
    // The widest speed the row shows: three digits and a decimal of kB/s.
    table_->setColumnWidth(M::Speed, fit("999.9 kB/s"));
    table_->setColumnWidth(M::TimeLeft, fit("59:59 left"));
    table_->setColumnWidth(M::State, fit("failed: checksum DOES NOT match"));
    table_->setColumnWidth(M::Folder, fit("/home/user"));
    // Rows as tall as a line and a little air: more of them fit.
    table_->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
}

std::vector<std::uint64_t> TDownloadPane::SelectedIds() const {
    std::vector<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<std::uint64_t> ids;
    ids.reserve(rows.size());
    for (int row : rows) {
        if (const std::uint64_t id = model_.IdAt(row)) ids.push_back(id);
    }
    return ids;
}

bool TDownloadPane::SelectId(std::uint64_t id) {
    const int row = model_.RowOf(id);
    if (row < 0) return false;
    table_->selectionModel()->setCurrentIndex(model_.index(row, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

void TDownloadPane::FollowRowLog() {
    const int row = table_->currentIndex().row();
    ShowRowDigest(row < 0 ? nullptr : model_.DownloadAt(row));
    if (row < 0) {
        if (shownId_ != 0) rowLog_->clear();
        shownId_ = 0;
        shownLines_ = 0;
        return;
    }
    // Out of date until the next refresh, which calls again.
    const TDownload* download = model_.DownloadAt(row);
    if (!download) return;
    const std::deque<std::string>& log = download->OwnLog();
    // Past its cap the log drops lines at its front as it grows: then, as
    // for another row, the view is filled anew.
    const bool sameLines = download->id == shownId_ && log.size() >= shownLines_ &&
                           (shownLines_ == 0 || log[shownLines_ - 1] == lastLine_);
    if (!sameLines) {
        QString text;
        for (const std::string& line : log) {
            text += From8Bit(line);
            text += QLatin1Char('\n');
        }
        text.chop(1);
        rowLog_->setPlainText(text);
        shownId_ = download->id;
    } else {
        for (std::size_t i = shownLines_; i < log.size(); ++i) rowLog_->appendPlainText(From8Bit(log[i]));
    }
    shownLines_ = log.size();
    lastLine_ = log.empty() ? std::string() : log.back();
}

void TDownloadPane::ShowRowDigest(const TDownload* download) {
    // Out of date until the next refresh: it keeps what it shows.
    if (!download && table_->currentIndex().row() >= 0) return;
    const QString text = download ? From8Bit(RowDigestLine(download->checksum)) : QString();
    if (rowDigest_->text() != text) {
        rowDigest_->setText(text);
        rowDigest_->setCursorPosition(0);  // its start in view, not its end
    }
    rowDigest_->setToolTip(text);
}

void TDownloadPane::KeepSelection() {
    keptIds_ = SelectedIds();
    keptCurrent_ = model_.IdAt(table_->currentIndex().row());
}

void TDownloadPane::RestoreSelection() {
    QItemSelection selection;
    for (const std::uint64_t id : keptIds_) {
        const int row = model_.RowOf(id);
        if (row >= 0) selection.select(model_.index(row, 0), model_.index(row, TDownloadTableModel::ColumnCount - 1));
    }
    QItemSelectionModel* selected = table_->selectionModel();
    const int current = model_.RowOf(keptCurrent_);
    if (current >= 0) selected->setCurrentIndex(model_.index(current, 0), QItemSelectionModel::NoUpdate);
    selected->select(selection, QItemSelectionModel::ClearAndSelect);
}
