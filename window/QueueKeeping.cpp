#include <string>
#include <vector>

#include "downloads/DownloadList.h"
#include "handoff/ProcessState.h"
#include "queue/EndedRows.h"
#include "queue/QueueJournal.h"
#include "ui/TextCodec.h"
#include "window/QuitQuestion.h"
#include "window/UMain.h"

// What a server has not finished outlives it: the window's share is to
// point the list at its journal (beside the settings) at show, and to ask
// before a close leaves such work for the next start.

void TForm1::RestoreQueue() {
    if (instanceRole != ROLE_SERVER || downloads_.Closed()) return;
    // Only a server that takes jobs in from the slot has clients to answer.
    if (slotView) downloads_.OpenStatusBoard(JobSlot::DefaultName());
    downloads_.journalPath = QueueJournalPath(To8Bit(settingsPath));
    if (!downloads_.TakeJournal(
            {To8Bit(settingsPath), To8Bit(historyPath), EndedRowsPath(To8Bit(settingsPath))}))
        return;
    // The rows are this server's too: only one keeps them.
    downloads_.rowsPath = EndedRowsPath(To8Bit(settingsPath));
    downloads_.RestoreRows();
    downloads_.Restore();
}

void TForm1::ReportUnsynced(const std::vector<std::string>& paths) {
    bool settingsFailed = false;
    for (const std::string& path : paths) {
        if (path != QueueJournalPath(To8Bit(settingsPath)))
            settingsFailed = true;
        else
            downloads_.NoteJournalUnsynced();
    }
    if (settingsFailed) Memo1.AppendLine(QStringLiteral("ERROR: Save settings failed!"));
}

int TForm1::UnfinishedDownloads() const {
    return downloads_.Unfinished();
}

bool TForm1::ConfirmClose() {
    if (closed_ || quitWithoutAsking_ || !askQuit) return true;
    const int unfinished = UnfinishedDownloads();
    if (unfinished == 0) return true;
    const bool quit = askQuit(unfinished);
    // A signal that came while the question was open decides for the user.
    return quit || quitWithoutAsking_;
}

void TForm1::CloseWithoutAsking() {
    quitWithoutAsking_ = true;
    DismissQuitQuestion();
    // The whole window, when the form is a part of one.
    window()->close();
}
