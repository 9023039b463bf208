// hopvane-window: the window program, which the front end `hopvane`
// executes when a process must show the window or serve. Everything lives
// in the libraries; this only wires the Qt application object to the
// program entry.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/ConfigLocation.h"
#include "base/Params.h"
#include "browserhost/BrowserOptions.h"
#include "handoff/InfoOptions.h"
#include "handoff/ProcessState.h"
#include "handoff/ProgramEntry.h"
#include "handoff/WindowProgram.h"
#include "queue/JournalWitness.h"
#include "queue/QueueJournal.h"
#include "ui/Application.h"
#include "window/MainWindow.h"
#include "window/SignalBridge.h"
#include "window/UMain.h"

int main(int argc, char** argv) {
    SetProgramArguments(argc, argv);
    // The program answers to its front end's path, as the front end sees
    // it (symbolic links resolved): the settings beside it, "-s" launches of
    // it. Without a front end it answers to its own.
    for (const std::string& place : FrontEndPlaces(ExecutablePath())) {
        char resolved[PATH_MAX];
        if (access(place.c_str(), X_OK) != 0 || !realpath(place.c_str(), resolved)) continue;
        SetExecutablePath(resolved);
        break;
    }
    // A client whose server dies after its post looks into that server's journal.
    postWitnessFactory = [] { return std::make_unique<JournalWitness>(QueueJournalPath(ConfigFilePath(".ini"))); };
    // Before the application object: no display and no slot are needed.
    if (const auto code = AnswerBrowserRequest()) return *code;
    if (const auto code = AnswerInfoRequest()) return *code;
    TApplication app(argc, argv);
    std::unique_ptr<SignalBridge> signalBridge;
    TMainWindow* mainWindow = nullptr;
    app.MainFormFactory = [&app, &signalBridge, &mainWindow] {
        // The window holds the main form and the download list beside it.
        app.CreateForm(mainWindow);
        Form1 = &mainWindow->Form();
        // A server offers scripts the session-bus interface.
        Form1->offerBusInterface = true;
        // SIGTERM, SIGINT and SIGHUP close the window without asking; the
        // queue journal keeps what was not finished.
        signalBridge = std::make_unique<SignalBridge>([](int) { Form1->CloseWithoutAsking(); });
    };
    return ProgramEntry(app);
}
