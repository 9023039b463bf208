#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "storage/FileName.h"
#include "storage/PartialFile.h"
#include "downloads/Download.h"
#include "ui/TextCodec.h"
#include "downloads/DownloadJob.h"
#include "window/OutputName.h"
#include "window/UMain.h"
#include "downloads/SequencerState.h"
#include "worker/UThreadCurl.h"

// Output file naming and saving, on the GUI thread.

namespace {

// HOPVANE_TEST_EXIT_AFTER_PUBLISH: a testing aid. When set to a file path,
// the first server that publishes a body is killed (SIGKILL, as by a crash)
// right after the publish, before the job leaves the journal, and creates
// that file first so that the servers started after it go on. Read only
// when set; unset in normal use.
void ExitAfterPublishForTests() {
    const char* marker = std::getenv("HOPVANE_TEST_EXIT_AFTER_PUBLISH");
    if (!marker || !*marker) return;
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::close(fd);
    ::kill(::getpid(), SIGKILL);
}

}  // namespace

void TForm1::DeriveOutputName() {
    if (!threadCurl) return;
    NameSource source;
    source.url = currentJob.url;
    // The worker may store a new name while a data request runs.
    source.dispositionName = threadCurl->DispositionName();
    source.lastUrl = threadCurl->LastUrl();
    source.comment = From8Bit(currentJob.comment);
    source.useComment = currentJob.useComment;
    const DerivedName derived = DeriveFileName(source);
    for (const std::string& line : derived.logLines) Memo1.AppendLine(From8Bit(line));
    // The name serves this download. The field shows it, unless the user
    // has typed into it since the start: that text is for the next job.
    currentJob.name = derived.name;
    currentJob.nameGiven = false;
    if (edOutfile.Text() == programOutfile_) SetOutfileByProgram(From8Bit(derived.name), false);
}

void TForm1::CheckBox1Click() {
    if (!CheckBox1.Checked()) return;
    edOutfile.SetText(From8Bit(SanitizeFileName(UnescapeUrl(To8Bit(edComment.Text())))));
}

void TForm1::FinishDownload() {
    if (!threadCurl) return;
    TThreadCurl& worker = *threadCurl;
    // Acquire: pairs with the worker's release of CURL_TERMINATED. Before
    // it the output file is still the worker's; after it `failed`,
    // `contentLength` and the file are final.
    if (worker.status.load(std::memory_order_acquire) != CURL_TERMINATED) return;
    download_.finishWrote = false;
    download_.keptBodyPath.clear();
    std::shared_ptr<TPartialFile> partial = std::move(partialFile);
    if (worker.writeError.load() != 0 && partial) {
        Memo1.AppendLine(QStringLiteral("ERROR: Write file failed!"));
        Memo1.AppendLine(From8Bit(partial->DataPath()));
        worker.failed.store(1);
    }
    if (worker.failed.load() || !partial || !partial->isOpen()) {
        Memo1.AppendLine(QStringLiteral("Download terminated"));
        if (partial) partial->Remove();
        return;
    }
    TDownloadJob& job = currentJob;
    if (!job.folderFromOutfile) lastFolder = job.folder;
    const std::string fitted = FitName(job.name);
    if (fitted != job.name) {
        Memo1.AppendLine(QStringLiteral("name shortened to fit the file system: ") + From8Bit(fitted));
    }
    job.name = fitted;
    std::string used;
    if (const int error = partial->Complete(worker.contentLength.load()); error != 0) {
        Memo1.AppendLine(QStringLiteral("ERROR: Write file failed!"));
        Memo1.AppendLine(From8Bit(OutputPath(job)));
        NoteFileError(download_.failure, error);
        partial->Remove();
    } else if (partial->Publish(job.name, &used, JournalHoldsRunningJob()) != 0) {
        // A whole body is never thrown away: it stays where it is, and the
        // same job run again publishes it.
        download_.failure.publishFailed = true;
        download_.keptBodyPath = partial->DataPath();
        Memo1.AppendLine(QStringLiteral("ERROR: could not publish; the body is kept in ") +
                         From8Bit(download_.keptBodyPath));
    } else {
        if (JournalHoldsRunningJob()) download_.publishedPartial = partial;
        ExitAfterPublishForTests();
        if (used != job.name) Memo1.AppendLine(QStringLiteral("File exists, saving as: ") + From8Bit(used));
        job.name = used;
        Memo1.AppendLine(QStringLiteral("FINISHED, writing file: ") + From8Bit(OutputPath(job)));
        download_.finishWrote = true;
    }
    SaveSettings();
}
