#include "window/UMain.h"

// The download sequencer driven by Timer1.
void TForm1::btDownloadClick() {}
void TForm1::Timer1Timer() { PollQueue(); }
