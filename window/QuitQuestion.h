#pragma once
#include <QString>
#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

// The question a close asks while downloads are not finished.
QString QuitQuestionText(int unfinished);

// The dialog with its two buttons, "Quit" and "Cancel" (the default and
// the Escape answer, so a stray Enter never throws work away).
std::unique_ptr<QMessageBox> MakeQuitQuestion(QWidget* parent, int unfinished);

// Shows the dialog modally; true when the user chose Quit. The window's
// ticks keep running meanwhile, so downloads go on while it waits.
bool AskQuitModally(QWidget* parent, int unfinished);

// Answers an open dialog with Cancel (a signal's close does not wait for
// the user); does nothing when none is open.
void DismissQuitQuestion();

// What a window asks with: the modal dialog, or nothing (close at once) on
// the offscreen platform, where no one could answer.
std::function<bool(int unfinished)> DefaultQuitQuestion(QWidget* parent);
