#pragma once
#include <QDialog>
#include <cstdint>

class QSpinBox;

// The settings that are no field of the form: how many downloads run at
// once. Modal; what it shows is applied only when the user confirms it.
class TSettingsDialog : public QDialog {
public:
    TSettingsDialog(QWidget* parent, int downloadsAtOnce);

    int DownloadsAtOnce() const;
    // The global speed limit in bytes per second (0: none), shown in kB/s.
    void SetSpeedLimit(std::uint64_t bytesPerSecond);
    std::uint64_t SpeedLimit() const;
    QSpinBox* speedLimitBox() const { return speedLimit_; }
    // Tries after a failed one, 0 to 20 (0: a failure ends the download).
    QSpinBox* retriesBox() const { return retries_; }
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
    QSpinBox* speedLimit_;       // owned by the dialog
    QSpinBox* retries_;          // owned by the dialog
    std::uint64_t speedLimitGiven_ = 0;
};
