/*
 * Prepares the semicolon-separated list of platforms that Qt tries in order, then reports when the
 * last resort was taken. The choice has to be in the environment before the QApplication reads it.
 * gAskedHeadless carries the user's own wish for a headless run from the first call to the second,
 * which then stays silent.
 */
#include "ui/PlatformChoice.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Platforms that need no display; a list naming one never aborts.
bool NamesHeadless(const std::string& list) {
    return list.find("offscreen") != std::string::npos || list.find("minimal") != std::string::npos;
}

// A variable that is set but empty counts as not set.
bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool gAskedHeadless = false;

}  // namespace

void ChoosePlatformBeforeQt() {
    const char* given = std::getenv("QT_QPA_PLATFORM");
    std::string list = given ? given : "";
    gAskedHeadless = NamesHeadless(list);
    if (gAskedHeadless) return;
    if (list.empty()) {
        if (Set("DISPLAY")) list = "xcb";
        if (Set("WAYLAND_DISPLAY")) list += list.empty() ? "wayland" : ";wayland";
    }
    // With both display variables set the result is "xcb;wayland;offscreen".
    list += list.empty() ? "offscreen" : ";offscreen";
    setenv("QT_QPA_PLATFORM", list.c_str(), 1);
}

void ReportPlatformFallback() {
    if (gAskedHeadless || QGuiApplication::platformName() != QStringLiteral("offscreen")) return;
    std::fprintf(stderr, "hopvane: no display could be opened; running without a window (offscreen platform)\n");
    std::fflush(stderr);
}
