/*
 * Builds the modal form for four download settings and hands the chosen numbers back without
 * applying them. TForm1::ShowSettingsDialog puts the current values in before the dialog runs and
 * reads them out only once it is confirmed, so a cancel has nothing to undo. The spin boxes hold
 * the state, except that the exact speed limit is kept beside its rounded box.
 */
#include "window/SettingsDialog.h"

#include "segments/ConnectionGrowth.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "downloads/RetryPolicy.h"
#include "window/SpeedLimitBox.h"

TSettingsDialog::TSettingsDialog(QWidget* parent, int downloadsAtOnce) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Hopvane settings"));
    downloadsAtOnce_ = new QSpinBox(this);
    // setValue clamps to this range: a count of 12 would show, and be read back, as 10.
    downloadsAtOnce_->setRange(1, kMostDownloadsAtOnce);
    downloadsAtOnce_->setValue(downloadsAtOnce);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Downloads at once:"), downloadsAtOnce_);
    auto* hint = new QLabel(QStringLiteral("With more than one, waiting downloads start side by side in queue "
                                           "order, and each log line starts with its download's number."),
                            this);
    hint->setWordWrap(true);
    connections_ = new QSpinBox(this);
    connections_->setRange(1, TConnectionGrowth::kMostConnections);
    connections_->setValue(1);
    auto* connectionsForm = new QFormLayout;
    connectionsForm->addRow(QStringLiteral("Connections per download:"), connections_);
    auto* connectionsHint = new QLabel(QStringLiteral("More than one helps when a server holds each connection "
                                                      "back; connections are added only while they make the "
                                                      "download faster."),
                                       this);
    connectionsHint->setWordWrap(true);
    speedLimit_ = NewSpeedLimitBox(this);
    retries_ = new QSpinBox(this);
    retries_->setRange(0, kMostRetries);
    // Shown in place of the number at the range's minimum, 0; value() still returns 0.
    retries_->setSpecialValueText(QStringLiteral("none"));
    auto* limitsForm = new QFormLayout;
    limitsForm->addRow(QStringLiteral("Speed limit (all together):"), speedLimit_);
    limitsForm->addRow(QStringLiteral("Retries:"), retries_);
    auto* retriesHint = new QLabel(QStringLiteral("A download that fails for a reason that may pass (no "
                                                  "connection, a time-out, HTTP 408, 429 or 5xx) is tried again "
                                                  "this often, after 5 s, 10 s, 20 s ... up to 5 minutes between "
                                                  "tries, keeping its bytes."),
                                   this);
    retriesHint->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept() makes exec() return Accepted, the result on which the caller reads the boxes.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    // The inner form layouts were made without a parent; adding them here gives them to the outer
    // layout.
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addLayout(connectionsForm);
    layout->addWidget(connectionsHint);
    layout->addLayout(limitsForm);
    layout->addWidget(retriesHint);
    layout->addWidget(buttons);
}

int TSettingsDialog::DownloadsAtOnce() const {
    return downloadsAtOnce_->value();
}

void TSettingsDialog::SetConnectionsPerDownload(int count) {
    connections_->setValue(count);
}

int TSettingsDialog::ConnectionsPerDownload() const {
    return connections_->value();
}

void TSettingsDialog::SetSpeedLimit(std::uint64_t bytesPerSecond) {
    // The box holds whole kB/s only, so the exact figure is kept for SpeedLimit(): 1500 shows as 2
    // kB/s.
    speedLimitGiven_ = bytesPerSecond;
    ShowSpeedLimit(*speedLimit_, bytesPerSecond);
}

// With 1500 given and the box still at 2, this returns 1500, not 2000; a box changed to 3 gives
// 3000.
std::uint64_t TSettingsDialog::SpeedLimit() const {
    return SpeedLimitShown(*speedLimit_, speedLimitGiven_);
}
