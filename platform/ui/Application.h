#pragma once
#include <QWidget>
#include <functional>
#include <memory>

#include "base/ApplicationBase.h"

class QApplication;

// The application object over QApplication. The QApplication, and with it
// the display connection, is made only when a window or a message box first
// needs it, so a client that ends in its initialisation never opens one.
class TApplication : public TApplicationBase {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Makes the QApplication if there is none yet.
    QApplication* EnsureQt();

    // Creates a window of class Form as the main window.
    template <class Form>
    void CreateForm(Form*& reference) {
        EnsureQt();
        reference = new Form();
        mainForm_ = reference;
    }

    // What CreateMainForm does; main sets it to CreateForm of its window.
    std::function<void()> MainFormFactory;
    void CreateMainForm() override;
    void Run() override;
    void ShowException(const std::string& message) override;

    // Runs pending window events, then returns.
    void ProcessMessages();
    void Minimize();
    QWidget* mainForm() const { return mainForm_; }

    // True when message boxes can be shown: a display is set and Qt is not
    // on a headless platform.
    static bool DisplayAvailable();

private:
    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> qt_;
    QWidget* mainForm_ = nullptr;
};

// The one application object of the process, set by its constructor.
extern TApplication* Application;
