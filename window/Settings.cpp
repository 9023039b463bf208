#include <chrono>

#include "base/DownloadFolder.h"
#include "ui/TextCodec.h"
#include "downloads/DownloadJob.h"
#include "segments/ConnectionGrowth.h"
#include "window/HistoryUpdate.h"
#include "window/IniFile.h"
#include "window/SettingsDialog.h"
#include "window/SpeedLimitBox.h"
#include "window/UMain.h"
#include "downloads/SequencerState.h"
#include <QSpinBox>

// The settings file and the URL history, on the GUI thread.

namespace {
const QString kSection = QStringLiteral("config");
const QString kLastSaveFile = QStringLiteral("lastsavefile");
const QString kLastFolder = QStringLiteral("lastfolder");
const QString kLastReferer = QStringLiteral("lastreferer");
const QString kFollowRedirects = QStringLiteral("followredirects");  // "1" or "0"; missing: "0"
const QString kMaxDownloads = QStringLiteral("maxdownloads");        // 1 to 10; missing or unsound: 1
const QString kMaxConnections = QStringLiteral("maxconnections");    // 1 to 16; missing or unsound: 1
const QString kMaxSpeed = QStringLiteral("maxspeed");  // bytes per second; missing or unsound: 0, none
const QString kRetries = QStringLiteral("retries");    // 0 to 20; missing or unsound: 0, a failure ends a download

// The number of downloads at once a settings text asks for: 1 unless it
// is a whole number from 1 to 10.
// Tries after a failed one: 0 unless a whole number from 0 to 20.
int RetriesOf(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n >= 0 && n <= kMostRetries ? n : 0;
}

int DownloadsAtOnce(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n >= 1 && n <= TSettingsDialog::kMostDownloadsAtOnce ? n : 1;
}

// The connections per download a settings text asks for: 1 unless it is
// a whole number from 1 to 16.
int ConnectionsPerDownload(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok && n >= 1 && n <= TConnectionGrowth::kMostConnections ? n : 1;
}
}  // namespace

void TForm1::LoadSettings() {
    const TIniFile ini(settingsPath);
    // Every field is set, key or no key: the texts at creation never stay.
    SetOutfileByProgram(ini.ReadString(kSection, kLastSaveFile, QString()), false);
    // Without a folder of the user's, files go to the user's download
    // folder, shown from the start.
    QString folder = ini.ReadString(kSection, kLastFolder, QString());
    if (folder.isEmpty()) folder = From8Bit(UserDownloadFolder());
    edOutFolder.SetText(folder);
    edReferer.SetText(ini.ReadString(kSection, kLastReferer, QString()));
    downloads_.lastFolder = To8Bit(edOutFolder.Text());
    cbFollowRedirects.SetChecked(ini.ReadString(kSection, kFollowRedirects, QString()).trimmed() == QLatin1String("1"));
    downloads_.maxRunning = DownloadsAtOnce(ini.ReadString(kSection, kMaxDownloads, QString()));
    downloads_.maxConnections = ConnectionsPerDownload(ini.ReadString(kSection, kMaxConnections, QString()));
    downloads_.maxSpeed = SpeedLimitFromText(ini.ReadString(kSection, kMaxSpeed, QString()));
    downloads_.retrySettings.retries = RetriesOf(ini.ReadString(kSection, kRetries, QString()));
    if (settingsChanged) settingsChanged();
}

void TForm1::LoadHistory() {
    // A missing or unreadable file keeps the list as it is.
    ComboBox1.LoadItemsFromFile(historyPath);
    ComboBox1.SetText(ComboBox1.ItemCount() > 0 ? ComboBox1.Item(0) : QString());
}

void TForm1::SaveSettings() {
    // The two files are saved independently: a failure of one (reported
    // once) never keeps the other from being written.
    WriteSettingsFile();
    WriteHistoryFile(NoteHistory());
}

void TForm1::SaveSettingsAtPassEnd() {
    // Several downloads that end in one pass each put their URL into the
    // history now; the files are written once, at the end of the pass, with
    // all of them. One at a time, every finish saves at once, as always.
    if (downloads_.maxRunning == 1) {
        SaveSettings();
        return;
    }
    historyKeptText_ = NoteHistory(true);
    settingsDue_ = true;
}

void TForm1::SaveDueSettings() {
    if (!settingsDue_) return;
    // While more of a burst is to come, at most twice a second: a burst of
    // small downloads would rewrite both files at nearly every pass. The
    // pass after the last finish writes them, and so does a close.
    constexpr auto kEvery = std::chrono::milliseconds(500);
    const auto now = std::chrono::steady_clock::now();
    if (downloads_.Unfinished() > 0 && now - settingsWrittenAt_ < kEvery) return;
    settingsWrittenAt_ = now;
    settingsDue_ = false;
    WriteSettingsFile();
    WriteHistoryFile(historyKeptText_);
}

void TForm1::WriteSettingsFile() {
    TIniFile ini(settingsPath);
    ini.WriteString(kSection, kLastSaveFile, edOutfile.Text());
    ini.WriteString(kSection, kLastFolder, edOutFolder.Text());
    ini.WriteString(kSection, kLastReferer, edReferer.Text());
    ini.WriteString(kSection, kFollowRedirects, cbFollowRedirects.Checked() ? QStringLiteral("1") : QStringLiteral("0"));
    // Written once it is not the default (or was in the file): a settings
    // file of one download at a time stays as it always was.
    if (downloads_.maxRunning != 1 || !ini.ReadString(kSection, kMaxDownloads, QString()).isEmpty())
        ini.WriteString(kSection, kMaxDownloads, QString::number(downloads_.maxRunning));
    if (downloads_.maxConnections != 1 || !ini.ReadString(kSection, kMaxConnections, QString()).isEmpty())
        ini.WriteString(kSection, kMaxConnections, QString::number(downloads_.maxConnections));
    if (downloads_.maxSpeed != 0 || !ini.ReadString(kSection, kMaxSpeed, QString()).isEmpty())
        ini.WriteString(kSection, kMaxSpeed, QString::number(downloads_.maxSpeed));
    if (downloads_.retrySettings.retries != 0 || !ini.ReadString(kSection, kRetries, QString()).isEmpty())
        ini.WriteString(kSection, kRetries, QString::number(downloads_.retrySettings.retries));
    if (!ini.UpdateFile()) Memo1.AppendLine(QStringLiteral("ERROR: Save settings failed!"));
}

std::optional<QString> TForm1::NoteHistory(bool ownUrl) {
    // While a download runs (its finish included) the history gets the URL
    // it downloads; a URL typed since stays in the field for the next job.
    // With several at once, a place may be free while one ends, and the
    // field holds the job dispatched last: each finish names its own URL.
    const QString shown = ComboBox1.Text();
    const QString downloaded = From8Bit(downloads_.Current().job.url);
    const bool useDownloaded = ownUrl || !downloads_.readyForNext;
    const bool typedMeanwhile = useDownloaded && shown != downloaded;
    QStringList history = ComboBox1.Items();
    UpdateHistory(history, useDownloaded ? downloaded : shown);
    ComboBox1.SetItems(history);
    if (typedMeanwhile) return shown;
    return std::nullopt;
}

void TForm1::WriteHistoryFile(const std::optional<QString>& typed) {
    if (!ComboBox1.SaveItemsToFile(historyPath)) {
        Memo1.AppendLine(QStringLiteral("ERROR: Save settings failed!"));
        return;
    }
    // The list shown is the list the file holds.
    ComboBox1.LoadItemsFromFile(historyPath);
    ComboBox1.SetText(typed ? *typed : ComboBox1.ItemCount() > 0 ? ComboBox1.Item(0) : QString());
}

void TForm1::ShowSettingsDialog(const std::function<bool(TSettingsDialog&)>& answer) {
    TSettingsDialog dialog(this, downloads_.maxRunning);
    dialog.SetConnectionsPerDownload(downloads_.maxConnections);
    dialog.SetSpeedLimit(downloads_.maxSpeed);
    dialog.retriesBox()->setValue(downloads_.retrySettings.retries);
    const bool confirmed = answer ? answer(dialog) : dialog.exec() == QDialog::Accepted;
    if (!confirmed) return;
    // Downloads already split keep their connections; the others use it.
    downloads_.maxConnections = dialog.ConnectionsPerDownload();
    downloads_.retrySettings.retries = dialog.retriesBox()->value();
    SetSpeedLimit(dialog.SpeedLimit());
    SetDownloadsAtOnce(dialog.DownloadsAtOnce());  // saves the settings
}

void TForm1::SetDownloadsAtOnce(int count) {
    if (count < 1 || count > TSettingsDialog::kMostDownloadsAtOnce) return;
    downloads_.maxRunning = count;
    // Running ones go on; new ones start only while fewer run.
    downloads_.readyForNext = downloads_.BegunCount() < static_cast<std::size_t>(count) ? 1 : 0;
    SaveSettings();
    if (settingsChanged) settingsChanged();
    WakeUp();
}

void TForm1::SetSpeedLimit(std::uint64_t bytesPerSecond) {
    if (bytesPerSecond == downloads_.maxSpeed) return;
    downloads_.maxSpeed = bytesPerSecond;
    downloads_.BalanceSpeeds();
    SaveSettings();
    if (settingsChanged) settingsChanged();
}
