#include <filesystem>
#include <system_error>

#include "base/ShowMessage.h"
#include "ui/TextCodec.h"
#include "window/DownloadJob.h"
#include "window/OutputFile.h"
#include "window/OutputName.h"
#include "window/UMain.h"
#include "window/WindowState.h"
#include "worker/UThreadCurl.h"

// Output file naming and saving, on the GUI thread.

void TForm1::DeriveOutputName() {
    if (!threadCurl) return;
    NameSource source;
    source.url = currentJob.url;
    // The worker may store a new name while a data request runs.
    source.dispositionName = threadCurl->DispositionName();
    source.comment = From8Bit(currentJob.comment);
    source.useComment = currentJob.useComment;
    const DerivedName derived = DeriveFileName(source);
    for (const std::string& line : derived.logLines) Memo1.AppendLine(From8Bit(line));
    // The name serves this download; the field shows it.
    currentJob.name = derived.name;
    currentJob.nameGiven = false;
    edOutfile.SetText(From8Bit(derived.name));
}

void TForm1::CheckBox1Click() {
    if (!CheckBox1.Checked()) return;
    edOutfile.SetText(From8Bit(SanitizeFileName(UnescapeUrl(To8Bit(edComment.Text())))));
}

namespace {
// Creates `folder` with its missing parents; an existing folder counts.
bool CreateFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}
}  // namespace

void TForm1::FinishDownload() {
    if (!threadCurl) return;
    TThreadCurl& worker = *threadCurl;
    // Acquire: pairs with the worker's release of CURL_TERMINATED. Before
    // it the buffer is still the worker's; after it `failed`,
    // `contentLength` and the buffer are final.
    if (worker.status.load(std::memory_order_acquire) != CURL_TERMINATED) return;
    if (worker.failed.load()) {
        Memo1.AppendLine(QStringLiteral("Download terminated"));
        worker.ReleaseBuffer();
        return;
    }
    const TDownloadJob& job = currentJob;
    if (!job.folderFromOutfile) {
        lastFolder = job.folder;
        if (job.folder.empty()) {
            ShowMessage("Unable to create directory");
            worker.ReleaseBuffer();
            return;
        }
        if (!CreateFolder(job.folder)) {
            Memo1.AppendLine(QStringLiteral("ERROR: Create directory failed!"));
            Memo1.AppendLine(From8Bit(job.folder));
            worker.ReleaseBuffer();
            return;
        }
    }
    const std::string path = OutputPath(job);
    Memo1.AppendLine(QStringLiteral("FINISHED, writing file: ") + From8Bit(path));
    const std::uint32_t length = worker.contentLength.load();
    const unsigned char* data = worker.buffer.load();
    // A block smaller than the announced length (a failed enlargement)
    // cannot be written whole, and reading past it is not an option.
    const bool whole = length == 0 || (data && worker.bufferSize.load() >= length);
    if (!whole || !WriteWholeFile(path, data, length)) {
        Memo1.AppendLine(QStringLiteral("ERROR: Write file failed!"));
        Memo1.AppendLine(From8Bit(path));
    }
    SaveSettings();
    worker.ReleaseBuffer();
}
