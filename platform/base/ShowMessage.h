#pragma once
#include <string>

// Tells the user one text: always on standard error, and also in a modal
// message box when a presenter is installed (the Qt layer installs one that
// shows a box only when a display is available). Returns when the user has
// closed the box.
void ShowMessage(const std::string& text);

using MessagePresenter = void (*)(const std::string& text);
void SetMessagePresenter(MessagePresenter presenter);
