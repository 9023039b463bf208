#include "window/UMain.h"

// Settings file and URL history.
void TForm1::LoadSettings() {}
void TForm1::LoadHistory() {}
void TForm1::SaveSettings() {}
