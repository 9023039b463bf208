/*
 * Works out where each known browser looks for a user's manifests. CurrentUserManifestPlaces finds
 * the home and configuration folders from the environment, and UserManifestPlaces joins them with
 * the rows of kKnown. Nothing here looks at the disk for the browsers: whether a folder exists is
 * left to the caller, which gets `browserFolder` and `always` for that decision.
 */
#include "browserhost/UserManifestPlaces.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The two path parts are kept apart because the browser's own folder is needed by itself, as the
// sign that the browser has been used.
struct Known {
    const char* browser;
    BrowserFamily family;
    bool underConfig;         // below the configuration folder, else below home
    const char* browserPart;  // the browser's folder, relative
    const char* hostsPart;    // its manifest folder, relative to browserPart
    // Copied to ManifestPlace::always; with false, the install skips the place unless the
    // browser's folder exists.
    bool always;
};

// The Chromium family reads NativeMessagingHosts in its user-data folder;
// Firefox and its forks read native-messaging-hosts in their dot-folder.
const Known kKnown[] = {
    {"Firefox", BrowserFamily::Firefox, false, ".mozilla", "native-messaging-hosts", true},
    {"Chromium", BrowserFamily::Chromium, true, "chromium", "NativeMessagingHosts", true},
    {"Google Chrome", BrowserFamily::Chromium, true, "google-chrome", "NativeMessagingHosts", true},
    {"Brave", BrowserFamily::Chromium, true, "BraveSoftware/Brave-Browser", "NativeMessagingHosts", true},
    {"Vivaldi", BrowserFamily::Chromium, true, "vivaldi", "NativeMessagingHosts", true},
    {"LibreWolf", BrowserFamily::Firefox, false, ".librewolf", "native-messaging-hosts", false},
    {"Chromium Beta", BrowserFamily::Chromium, true, "chromium-beta", "NativeMessagingHosts", false},
    {"Chromium Dev", BrowserFamily::Chromium, true, "chromium-dev", "NativeMessagingHosts", false},
    {"Google Chrome Beta", BrowserFamily::Chromium, true, "google-chrome-beta", "NativeMessagingHosts",
     false},
    {"Google Chrome Unstable", BrowserFamily::Chromium, true, "google-chrome-unstable",
     "NativeMessagingHosts", false},
    {"Brave Beta", BrowserFamily::Chromium, true, "BraveSoftware/Brave-Browser-Beta", "NativeMessagingHosts",
     false},
    {"Brave Nightly", BrowserFamily::Chromium, true, "BraveSoftware/Brave-Browser-Nightly",
     "NativeMessagingHosts", false},
    {"Vivaldi Snapshot", BrowserFamily::Chromium, true, "vivaldi-snapshot", "NativeMessagingHosts", false},
    {"Microsoft Edge", BrowserFamily::Chromium, true, "microsoft-edge", "NativeMessagingHosts", false},
    {"Microsoft Edge Beta", BrowserFamily::Chromium, true, "microsoft-edge-beta", "NativeMessagingHosts",
     false},
    {"Microsoft Edge Dev", BrowserFamily::Chromium, true, "microsoft-edge-dev", "NativeMessagingHosts",
     false},
    {"Opera", BrowserFamily::Chromium, true, "opera", "NativeMessagingHosts", false},
};

// A HOME that is unset, empty or relative is passed over for the user database, and a relative
// entry there is refused too. The result is thus absolute or empty, which keeps manifests from
// landing below the working folder.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir && *entry->pw_dir == '/' ? entry->pw_dir : "";
}

}  // namespace

// The places come out in the table's order, which is also the order in which the install and the
// removal report them.
std::vector<ManifestPlace> UserManifestPlaces(const std::string& home, const std::string& configHome) {
    std::vector<ManifestPlace> places;
    for (const Known& k : kKnown) {
        // With home "/home/u" and configuration folder "/home/u/.config", Brave gets
        // "/home/u/.config/BraveSoftware/Brave-Browser", while Firefox gets "/home/u/.mozilla".
        const std::string browserFolder = (k.underConfig ? configHome : home) + "/" + k.browserPart;
        // The values must follow the member order of ManifestPlace: the manifest folder and the
        // browser folder are both strings, so swapping them would still compile.
        places.push_back({k.browser, k.family, browserFolder + "/" + k.hostsPart, browserFolder, k.always});
    }
    return places;
}

std::vector<ManifestPlace> CurrentUserManifestPlaces() {
    const std::string home = HomeFolder();
    // An empty home would turn into paths at the root, such as "/.mozilla", so no places are
    // given, even if XDG_CONFIG_HOME is set. The install reports the empty list as an error.
    if (home.empty()) return {};
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME counts as unset, as the XDG base directory rules ask.
    return UserManifestPlaces(home, config && *config == '/' ? std::string(config) : home + "/.config");
}
