#pragma once
#include <string>

// The application object as the program entry drives it. The Qt layer
// provides the concrete one; keeping this interface free of Qt lets the
// start-up code run, and be tested, without any display.
class TApplicationBase {
public:
    virtual ~TApplicationBase() = default;

    // Initialisation procedure that Initialize runs, and nothing else.
    void (*InitProc)() = nullptr;
    void Initialize() {
        if (InitProc) InitProc();
    }

    // Kept for the entry's sake; a Linux window always has its own
    // task-bar entry.
    bool MainFormOnTaskBar = false;

    // Creates the main window (the first time a display is needed).
    virtual void CreateMainForm() = 0;
    // Runs the event loop until the main window closes.
    virtual void Run() = 0;
    // Shows an exception's message to the user.
    virtual void ShowException(const std::string& message) = 0;
};
