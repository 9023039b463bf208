#include "ui/Application.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <cstring>

#include "base/ShowMessage.h"
#include "ui/TextCodec.h"

TApplication* Application = nullptr;

namespace {
void PresentInBox(const std::string& text) {
    if (!Application || !TApplication::DisplayAvailable()) return;
    Application->EnsureQt();
    QMessageBox::information(Application->mainForm(), QStringLiteral("Hopvane"), From8Bit(text));
}
}  // namespace

TApplication::TApplication(int& argc, char** argv) : argc_(argc), argv_(argv) {
    Application = this;
    SetMessagePresenter(PresentInBox);
}

TApplication::~TApplication() {
    SetMessagePresenter(nullptr);
    if (Application == this) Application = nullptr;
}

bool TApplication::DisplayAvailable() {
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    if (qpa && (std::strncmp(qpa, "offscreen", 9) == 0 || std::strncmp(qpa, "minimal", 7) == 0)) return false;
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

QApplication* TApplication::EnsureQt() {
    if (!qt_ && !QApplication::instance()) qt_ = std::make_unique<QApplication>(argc_, argv_);
    return qobject_cast<QApplication*>(QApplication::instance());
}

void TApplication::CreateMainForm() {
    if (MainFormFactory) MainFormFactory();
}

void TApplication::Run() {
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
