#pragma once
#include <string>
#include <vector>

#include "browserhost/UserManifestPlaces.h"

// A user's own registration of the host with their browsers, for a copy of
// Hopvane that is not installed system-wide (a build tree, a portable copy).
// Each step is said on standard output, each problem on standard error.

// Writes a manifest naming `hostPath` (mode 0644, replaced durably) into
// every place that is always set up and into every other place whose
// browser folder exists; an existing file that is not a Hopvane manifest
// is left alone. Returns 0 when all of them were written, else 2 (also when
// `hostPath` is no executable).
int InstallBrowserIntegration(const std::string& hostPath, const std::vector<ManifestPlace>& places);

// Removes, from every place, the manifest that names `hostPath`, and
// nothing else: manifests of other copies and other files stay. Returns 0,
// or 2 when a manifest of ours could not be removed.
int UninstallBrowserIntegration(const std::string& hostPath, const std::vector<ManifestPlace>& places);
