#pragma once
#include <QDialog>

class QSpinBox;

// The settings that are no field of the form: how many downloads run at
// once. Modal; what it shows is applied only when the user confirms it.
class TSettingsDialog : public QDialog {
public:
    TSettingsDialog(QWidget* parent, int downloadsAtOnce);

    int DownloadsAtOnce() const;
    // For tests and the keyboard: the box the number is typed into.
    QSpinBox* downloadsAtOnceBox() const { return downloadsAtOnce_; }

    static constexpr int kMostDownloadsAtOnce = 10;

    // "Connections per download" (1 to 16), shown as `count` until changed.
    void SetConnectionsPerDownload(int count);
    int ConnectionsPerDownload() const;
    QSpinBox* connectionsBox() const { return connections_; }

private:
    QSpinBox* downloadsAtOnce_;  // owned by the dialog
    QSpinBox* connections_;      // owned by the dialog
};
