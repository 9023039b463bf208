// hopvane: the command-line front end. It links no Qt, so a process that
// only hands a job over, answers --help or --version, refuses an option or
// serves a browser starts like a command-line tool; a process that must
// show the window or serve becomes the window program beside it.
#include <memory>

#include "base/ConfigLocation.h"
#include "base/Params.h"
#include "browserhost/BrowserOptions.h"
#include "handoff/FrontEnd.h"
#include "handoff/InfoOptions.h"
#include "handoff/ProcessState.h"
#include "handoff/WindowProgram.h"
#include "queue/JournalWitness.h"
#include "queue/QueueJournal.h"

int main(int argc, char** argv) {
    SetProgramArguments(argc, argv);
    // A client whose server dies after its post looks into that server's journal.
    postWitnessFactory = [] { return std::make_unique<JournalWitness>(QueueJournalPath(ConfigFilePath(".ini"))); };
    if (const auto code = AnswerBrowserRequest()) return *code;
    if (const auto code = AnswerInfoRequest()) return *code;
    RunFrontEnd(FirstExecutable(WindowProgramPlaces(ExecutablePath())));
}
