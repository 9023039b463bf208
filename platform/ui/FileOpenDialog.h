#pragma once
#include <QString>

class QWidget;

// A modal folder picker with the platform's default title.
class TFileOpenDialog {
public:
    // The folder the picker opens in; empty: the platform's default.
    void SetStartFolder(const QString& folder) { startFolder_ = folder; }
    QString StartFolder() const { return startFolder_; }

    // Shows the picker; true when the user confirmed a folder, whose full
    // path FileName() then gives.
    bool Execute(QWidget* parent);
    QString FileName() const { return fileName_; }

private:
    QString fileName_;
    QString startFolder_;
};
