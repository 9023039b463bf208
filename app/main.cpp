// Hopvane: a download manager. Everything lives in the libraries; this only
// wires the Qt application object to the program entry.
#include <memory>

#include "base/Params.h"
#include "browserhost/BrowserOptions.h"
#include "handoff/InfoOptions.h"
#include "handoff/ProcessState.h"
#include "handoff/ProgramEntry.h"
#include "queue/JournalWitness.h"
#include "queue/QueueJournal.h"
#include "ui/Application.h"
#include "window/ConfigLocation.h"
#include "window/SignalBridge.h"
#include "window/UMain.h"

int main(int argc, char** argv) {
    SetProgramArguments(argc, argv);
    // A client whose server dies after its post looks into that server's journal.
    postWitnessFactory = [] { return std::make_unique<JournalWitness>(QueueJournalPath(ConfigFilePath(".ini"))); };
    // Before the application object: no display and no slot are needed.
    if (const auto code = AnswerBrowserRequest()) return *code;
    if (const auto code = AnswerInfoRequest()) return *code;
    TApplication app(argc, argv);
    std::unique_ptr<SignalBridge> signalBridge;
    app.MainFormFactory = [&app, &signalBridge] {
        app.CreateForm(Form1);
        // SIGTERM, SIGINT and SIGHUP close the window without asking; the
        // queue journal keeps what was not finished.
        signalBridge = std::make_unique<SignalBridge>([](int) { Form1->CloseWithoutAsking(); });
    };
    return ProgramEntry(app);
}
