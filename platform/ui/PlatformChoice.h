#pragma once

// Qt's platform for a process about to make its QApplication. Without
// help Qt aborts the process when it cannot open the display it picked (no
// DISPLAY nor WAYLAND_DISPLAY, as under cron or SSH, or a display that
// refuses the connection), and the jobs of a server die with it. So the
// offscreen platform is put last on the list Qt tries: such a process then
// runs headless and still downloads its jobs.

// Call right before the QApplication is made: sets QT_QPA_PLATFORM to the
// list to try. A platform the user named comes first; with none, the
// display platforms of the variables that are set (X11 first, as Qt's own
// default is), or offscreen alone when neither is set.
void ChoosePlatformBeforeQt();

// Call right after the QApplication is made: says once on standard error
// that the process runs on the offscreen platform when it does so for lack
// of a display rather than because the user asked for it.
void ReportPlatformFallback();
