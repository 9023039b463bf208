/*
 * Runs the application's steps inside one try block, so an exception from one skips those after
 * it, is shown, and still lets the function return exitCode.
 */
#include "handoff/ProgramEntry.h"

#include "base/ApplicationBase.h"
#include "base/Exception.h"
#include "handoff/ProcessState.h"
#include "handoff/Startup.h"

int ProgramEntry(TApplicationBase& Application) {
    Application.InitProc = StartupProc;
    try {
        Application.Initialize();
        Application.MainFormOnTaskBar = true;
        Application.CreateMainForm();
        Application.Run();
    } catch (const Exception& e) {
        Application.ShowException(e.what());
    } catch (...) {
        Application.ShowException(Exception("").what());
    }
    return exitCode;
}
