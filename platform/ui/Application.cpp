/*
 * Puts off making the QApplication until EnsureQt is first called, and shows message texts in a
 * box through it. The constructor publishes the object in the global Application and installs
 * PresentInBox, which ShowMessage then calls. CreateMainForm runs MainFormFactory, which has to
 * set the main form before Run can show it.
 */
#include "ui/Application.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <cstring>

#include "base/ShowMessage.h"
#include "ui/AppIdentity.h"
#include "ui/PlatformChoice.h"
#include "ui/TextCodec.h"

TApplication* Application = nullptr;

namespace {
void PresentInBox(const std::string& text) {
    if (!Application || !TApplication::DisplayAvailable()) return;
    Application->EnsureQt();
    // A modal box on a platform without a display would wait for good.
    if (!TApplication::DisplayAvailable()) return;
    QMessageBox::information(Application->mainForm(), QStringLiteral("Hopvane"), From8Bit(text));
}
}  // namespace

TApplication::TApplication(int& argc, char** argv) : argc_(argc), argv_(argv) {
    Application = this;
    SetMessagePresenter(PresentInBox);
}

TApplication::~TApplication() {
    SetMessagePresenter(nullptr);
    // Leaves the global alone when a later object has replaced this one in it.
    if (Application == this) Application = nullptr;
}

bool TApplication::DisplayAvailable() {
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    // Only the start is compared, so "minimalegl" counts as headless too.
    if (qpa && (std::strncmp(qpa, "offscreen", 9) == 0 || std::strncmp(qpa, "minimal", 7) == 0)) return false;
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    if (!(x && *x) && !(w && *w)) return false;
    // Once Qt runs, the platform it could open is what counts.
    if (!QGuiApplication::instance()) return true;
    const QString platform = QGuiApplication::platformName();
    return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

QApplication* TApplication::EnsureQt() {
    // An application object made elsewhere is used but not owned: qt_ then stays null.
    if (!qt_ && !QApplication::instance()) {
        // The QApplication constructor loads the platform plugin, so a choice made after it would
        // come too late.
        ChoosePlatformBeforeQt();
        qt_ = std::make_unique<QApplication>(argc_, argv_);
        SetApplicationIdentity();
        ReportPlatformFallback();
    }
    return qobject_cast<QApplication*>(QApplication::instance());
}

void TApplication::CreateMainForm() {
    if (MainFormFactory) MainFormFactory();
}

void TApplication::Run() {
    // Without a main form, returns at once and never enters the event loop.
    if (!mainForm_) return;
    mainForm_->show();
    QApplication::exec();
}

void TApplication::ShowException(const std::string& message) {
    ShowMessage(message);
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TApplication::Minimize() {
    if (mainForm_) mainForm_->showMinimized();
}
