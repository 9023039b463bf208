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
#include "worker/TransferRecord.h"

// Output file naming and saving, on the GUI thread.


void TForm1::DeriveOutputName() {
    TDownloadJob& currentJob = downloads_.Current().job;
    NameSource source;
    source.url = currentJob.url;
    // The worker may store a new name while a data request runs.
    const TTransferRecord& record = downloads_.Current().Record();
    source.dispositionName = record.DispositionName();
    source.lastUrl = record.LastUrl();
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
    if (downloads_.Current().Finish()) SaveSettings();
}
