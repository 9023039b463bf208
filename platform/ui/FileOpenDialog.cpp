/*
 * Runs a modal picker that offers folders only. The chosen path is stored on acceptance alone, so
 * after a cancelled run the previous choice can still be read.
 */
#include "ui/FileOpenDialog.h"

#include <QFileDialog>

bool TFileOpenDialog::Execute(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!startFolder_.isEmpty()) dialog.setDirectory(startFolder_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName_ = dialog.selectedFiles().constFirst();
    return true;
}
