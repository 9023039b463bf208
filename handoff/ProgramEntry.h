#pragma once

class TApplicationBase;

// The program entry: installs StartupProc, initialises the application
// (a client ends there), creates the main window and runs the event loop.
// Any exception that escapes is shown to the user. Returns exitCode.
int ProgramEntry(TApplicationBase& application);
