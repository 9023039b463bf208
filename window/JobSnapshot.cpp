#include <memory>

#include "base/DownloadFolder.h"
#include "handoff/JobRecord.h"
#include "handoff/ProcessState.h"
#include "ui/TextCodec.h"
#include "downloads/DownloadJob.h"
#include "downloads/OutputFile.h"
#include "window/UMain.h"
#include "downloads/SequencerState.h"

// The window's side of a download's job: the fields read once, when the
// download starts; what is typed while it runs is for the next job.

namespace {

// The job's own bytes while the field still shows them; the field's text
// once the user has changed it.
std::string Exact(const QString& field, const std::string& original) {
    const std::string typed = To8Bit(field);
    return typed == To8Bit(From8Bit(original)) ? original : typed;
}

}  // namespace

void TForm1::SetOutfileByProgram(const QString& text, bool forJob) {
    edOutfile.SetText(text);
    programOutfile_ = text;
    programOutfileForJob_ = forJob;
    hasProgramOutfile_ = true;
}

void TForm1::FixCurrentJob() {
    // The texts of a job the queue has just put into the fields, which a
    // trip through the fields' UTF-16 would change where not valid UTF-8.
    const JobTexts none;
    TDownload& download = downloads_.Current();
    const JobTexts& job = download.keeping == TDownload::Keeping::Dispatched ? download.texts : none;
    JobFields fields;
    fields.url = Exact(ComboBox1.Text(), job.url);
    fields.referer = Exact(edReferer.Text(), job.referer);
    fields.cookie = Exact(edCookie.Text(), job.cookie);
    fields.comment = Exact(edComment.Text(), job.comment);
    fields.useComment = CheckBox1.Checked();
    fields.folderFromJob = downloads_.folderFromJob != 0;
    fields.outFolder =
        fields.folderFromJob ? Exact(edOutFolder.Text(), job.outFolder) : To8Bit(edOutFolder.Text());
    if (fields.outFolder.empty()) fields.defaultFolder = UserDownloadFolder();
    // A name the program derived or loaded serves the download it was made
    // for only; left unedited, the next download derives its own.
    const QString outfile = edOutfile.Text();
    const bool programs = hasProgramOutfile_ && outfile == programOutfile_;
    if (!programs || programOutfileForJob_) fields.outfile = Exact(outfile, job.outFile);
    TDownloadJob& currentJob = download.job;
    currentJob = JobFromFields(fields);
    // The field shows where the download goes.
    if (fields.outFolder.empty() && !currentJob.folderFromOutfile)
        edOutFolder.SetText(From8Bit(currentJob.folder));
    // From now on the field's text is this download's: a later download
    // from the window that leaves it unedited derives a name of its own.
    programOutfile_ = outfile;
    programOutfileForJob_ = false;
    hasProgramOutfile_ = true;
}

void TForm1::QueueTypedJob() {
    if (downloads_.Closed() || ComboBox1.Text().isEmpty()) return;
    JobTexts texts;
    texts.url = To8Bit(ComboBox1.Text());
    texts.referer = To8Bit(edReferer.Text());
    texts.cookie = To8Bit(edCookie.Text());
    texts.comment = To8Bit(edComment.Text());
    // The running download's name (given or derived) is not the new job's.
    const QString outfile = edOutfile.Text();
    if (!(hasProgramOutfile_ && outfile == programOutfile_)) texts.outFile = To8Bit(outfile);
    // As in the window, an absolute Outfile is a place of its own; else
    // the job goes into the folder shown now.
    if (!HasDrivePart(texts.outFile)) texts.outFolder = To8Bit(edOutFolder.Text());
    if (QueueJob(texts)) downloads_.SaveJournal();
}

bool TForm1::QueueJob(const JobTexts& texts) {
    if (downloads_.Closed()) return false;
    // A text cut to its record field would fetch or name something else.
    const struct {
        const char* what;
        const std::string& text;
        std::size_t room;
    } fits[] = {{"url", texts.url, sizeof JobRecord::url},
                {"referer", texts.referer, sizeof JobRecord::referer},
                {"out file", texts.outFile, sizeof JobRecord::outFile},
                {"out folder", texts.outFolder, sizeof JobRecord::outFolder},
                {"cookie", texts.cookie, sizeof JobRecord::cookie},
                {"comment", texts.comment, sizeof JobRecord::comment}};
    for (const auto& field : fits) {
        if (field.text.size() < field.room) continue;
        Log(QStringLiteral("ERROR: %1 too long for the job queue").arg(QLatin1String(field.what)));
        return false;
    }
    Log(QStringLiteral("Data in to que:"));
    Log(QStringLiteral("url: ") + From8Bit(texts.url));
    Log(QStringLiteral("referer: ") + From8Bit(texts.referer));
    Log(QStringLiteral("out file: ") + From8Bit(texts.outFile));
    downloads_.AddWaiting(texts);
    return true;
}
