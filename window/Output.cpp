#include "window/UMain.h"

// Output file naming and saving.
void TForm1::DeriveOutputName() {}
void TForm1::FinishDownload() {}
void TForm1::CheckBox1Click() {}
