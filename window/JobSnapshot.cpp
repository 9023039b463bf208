#include "ui/TextCodec.h"
#include "window/DownloadJob.h"
#include "window/UMain.h"
#include "window/WindowState.h"

// The window's side of a download's job: the fields read once, when the
// download starts.

void TForm1::FixCurrentJob() {
    JobFields fields;
    fields.url = To8Bit(ComboBox1.Text());
    fields.referer = To8Bit(edReferer.Text());
    fields.cookie = To8Bit(edCookie.Text());
    fields.outfile = To8Bit(edOutfile.Text());
    fields.outFolder = To8Bit(edOutFolder.Text());
    fields.comment = To8Bit(edComment.Text());
    fields.useComment = CheckBox1.Checked();
    fields.folderFromJob = folderFromJob != 0;
    currentJob = JobFromFields(fields);
}
