#pragma once
#include <QIcon>

// The program's own icon, built into the executable in the sizes that
// title bars, task switchers and docks ask for.
QIcon HopvaneIcon();

// Gives the running application its icon (every window shows it) and its
// desktop file name, "hopvane", by which Wayland compositors and X11 task
// switchers match the windows to hopvane.desktop. Call once the
// application object exists.
void SetApplicationIdentity();
