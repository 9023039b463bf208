#pragma once
#include <QString>

class QWidget;

// A modal folder picker with the platform's default start folder and title.
class TFileOpenDialog {
public:
    // Shows the picker; true when the user confirmed a folder, whose full
    // path FileName() then gives.
    bool Execute(QWidget* parent);
    QString FileName() const { return fileName_; }

private:
    QString fileName_;
};
