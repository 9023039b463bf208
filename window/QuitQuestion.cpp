/*
 * Asks whether to quit while downloads are unfinished. AskQuitModally builds the box, publishes it
 * in openQuestion and blocks in exec(). DismissQuitQuestion, called by an event of that nested
 * loop, rejects the box through the pointer.
 */
#include "window/QuitQuestion.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {
// The dialog AskQuitModally has open, if any.
QPointer<QMessageBox> openQuestion;
}  // namespace

QString QuitQuestionText(int unfinished) {
    return QStringLiteral("%1 downloads are not finished. Quit anyway? They resume at the next start.")
        .arg(unfinished);
}

std::unique_ptr<QMessageBox> MakeQuitQuestion(QWidget* parent, int unfinished) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("Hopvane"),
                                             QuitQuestionText(unfinished), QMessageBox::NoButton, parent);
    box->addButton(QStringLiteral("Quit"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

bool AskQuitModally(QWidget* parent, int unfinished) {
    std::unique_ptr<QMessageBox> box = MakeQuitQuestion(parent, unfinished);
    openQuestion = box.get();
    box->exec();
    openQuestion = nullptr;
    // A box closed by reject() without a click can leave no clicked button; that counts as Cancel.
    QAbstractButton* clicked = box->clickedButton();
    return clicked && box->buttonRole(clicked) == QMessageBox::AcceptRole;
}

void DismissQuitQuestion() {
    if (openQuestion) openQuestion->reject();
}

std::function<bool(int)> DefaultQuitQuestion(QWidget* parent) {
    // With no display there is nobody to answer: close as a signal does.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return {};
    // The function keeps the bare parent pointer, so it must not be called once that widget is
    // gone.
    return [parent](int unfinished) { return AskQuitModally(parent, unfinished); };
}
