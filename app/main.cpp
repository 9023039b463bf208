// Hopvane: a download manager. Everything lives in the libraries; this only
// wires the Qt application object to the program entry.
#include "handoff/ProgramEntry.h"
#include "base/Params.h"
#include "ui/Application.h"
#include "window/UMain.h"

int main(int argc, char** argv) {
    SetProgramArguments(argc, argv);
    TApplication app(argc, argv);
    app.MainFormFactory = [&app] { app.CreateForm(Form1); };
    return ProgramEntry(app);
}
