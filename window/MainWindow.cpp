#include "window/MainWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableView>

#include "window/DownloadPane.h"
#include "window/LinkIntake.h"
#include "window/RowActionsBar.h"
#include "window/UMain.h"

namespace {
constexpr int kSplitterWidth = 3;  // as the one between the form's memos
}

TMainWindow::TMainWindow(QWidget* parent)
    : QWidget(parent), splitter_(new QSplitter(Qt::Horizontal, this)), form_(new TForm1) {
    setObjectName(QStringLiteral("mainWindow"));
    // The pane looks as the form does: its font and colours.
    setFont(form_->font());
    setPalette(form_->palette());
    setAutoFillBackground(true);
    pane_ = new TDownloadPane(form_->DownloadTable(), this);  // with the window's font from the start
    // A row's log reads as the form's log does.
    pane_->rowLog()->setFont(form_->Memo1.widget()->font());
    rowActions_ = new TRowActionsBar(*form_, *pane_);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);
    splitter_->setObjectName(QStringLiteral("listSplitter"));
    splitter_->setHandleWidth(kSplitterWidth);
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(form_);
    splitter_->addWidget(pane_);
    // A wider window widens the list; the form keeps its width.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);

    // Links dropped on the list, or pasted while it has the focus, are
    // queued as those dropped on the form are.
    for (QWidget* part : {static_cast<QWidget*>(pane_->table()), pane_->table()->viewport(),
                          static_cast<QWidget*>(pane_->rowLog()), pane_->rowLog()->viewport()})
        ExtendLinkIntake(*form_, part);

    setWindowTitle(form_->windowTitle());
    connect(form_, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
    resize(kDefaultWidth, kFormHeight);
    move(0, 0);
    splitter_->setSizes({kFormWidth, kDefaultWidth - kFormWidth - kSplitterWidth});
}

TMainWindow::~TMainWindow() {
    // The pane reads the form's model: it goes first.
    delete pane_;
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    // The form asks about unfinished downloads and runs its close; the
    // window closes only when the form did.
    if (form_->close())
        event->accept();
    else
        event->ignore();
}
