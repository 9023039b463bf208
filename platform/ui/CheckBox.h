#pragma once
#include <QString>
#include <functional>

class QCheckBox;
class QWidget;

class TCheckBox {
public:
    TCheckBox(QWidget* parent, const QString& caption);
    bool Checked() const;
    void SetChecked(bool checked);
    // Runs after a click by the user has changed the state.
    std::function<void()> OnClick;
    QCheckBox* widget() const { return box_; }

private:
    QCheckBox* box_;  // owned by its Qt parent
};
