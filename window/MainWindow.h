#pragma once
#include <QWidget>

class QCloseEvent;
class QSplitter;
class TDownloadPane;
class TRowActionsBar;
class TForm1;

// The program's window: the main form (`TForm1`, its controls in their
// places within its own area at the top left) and beside it, past a
// splitter, the pane of the download list. The form keeps its own life:
// showing the window shows it (its show handler runs), closing the window
// closes it first (and stays open when the form refuses), and the form's
// caption is the window's.
class TMainWindow : public QWidget {
public:
    // The default size: the form's 730 x 606 and the pane beside it, within
    // a 1366 x 768 screen with room for the window's frame.
    static constexpr int kDefaultWidth = 1350;
    static constexpr int kFormWidth = 730;
    static constexpr int kFormHeight = 606;

    explicit TMainWindow(QWidget* parent = nullptr);
    ~TMainWindow() override;

    TForm1& Form() const { return *form_; }
    TDownloadPane& Pane() const { return *pane_; }
    TRowActionsBar& RowActions() const { return *rowActions_; }
    QSplitter* splitter() const { return splitter_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QSplitter* splitter_;  // owned by its Qt parent, as are the two below
    TForm1* form_;
    TDownloadPane* pane_;
    TRowActionsBar* rowActions_;  // owned by the pane
};
