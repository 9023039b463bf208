#pragma once
#include <string>
#include <vector>

#include "browserhost/HostManifest.h"

// Where browsers look for a user's own native messaging host manifests.

struct ManifestPlace {
    std::string browser;  // as the user knows it: "Firefox", "Brave"
    BrowserFamily family;
    std::string folder;  // the folder the manifest goes into
    // The browser's own folder (its profile or configuration root): for a
    // browser that is not always set up, a manifest is written only when
    // this exists, so that no folders of browsers the user never ran appear.
    std::string browserFolder;
    bool always;  // set up even when browserFolder does not exist yet
};

// Every place for the user with home folder `home` and configuration folder
// `configHome` ($XDG_CONFIG_HOME, else home/.config; the Chromium family
// keeps its profiles there): Firefox, Chromium, Google Chrome, Brave and
// Vivaldi always, then the variants (LibreWolf, beta and development
// channels, Microsoft Edge, Opera).
std::vector<ManifestPlace> UserManifestPlaces(const std::string& home, const std::string& configHome);

// The places of this process's user: $HOME (else the user database) and
// $XDG_CONFIG_HOME when it is absolute. Empty when no home is known.
std::vector<ManifestPlace> CurrentUserManifestPlaces();
