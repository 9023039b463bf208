#include <string>

#include "downloads/Download.h"
#include "downloads/OutputName.h"
#include "ui/TextCodec.h"
#include "window/UMain.h"

// The window's side of naming and saving: the download names its output
// and publishes it; the window shows the name and saves the settings.

void TForm1::DeriveOutputName() {
    downloads_.Current().DeriveName();
}

void TForm1::ShowDerivedName(const std::string& name) {
    // The field shows the name, unless the user has typed into it since the
    // start: that text is for the next job.
    if (edOutfile.Text() == programOutfile_) SetOutfileByProgram(From8Bit(name), false);
}

void TForm1::CheckBox1Click() {
    if (!CheckBox1.Checked()) return;
    edOutfile.SetText(From8Bit(SanitizeFileName(UnescapeUrl(To8Bit(edComment.Text())))));
}

void TForm1::FinishDownload() {
    if (downloads_.Current().Finish()) SaveSettingsAtPassEnd();
}
