#pragma once
#include <QString>
#include <functional>

class QPushButton;
class QWidget;

class TButton {
public:
    TButton(QWidget* parent, const QString& caption);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    // A click from code: runs OnClick at once, before returning, whether
    // or not the button is enabled (a user cannot click a disabled one).
    void Click();
    std::function<void()> OnClick;
    QPushButton* widget() const { return button_; }

private:
    QPushButton* button_;  // owned by its Qt parent
};
