/*
 * Builds the manifest text and recognises it again by its "name", the one key that decides whether
 * a file on disk may be replaced or removed.
 */
#include "browserhost/HostManifest.h"

#include <nlohmann/json.hpp>

std::string HostManifestText(BrowserFamily family, const std::string& hostPath) {
    // In the order a reader expects, not sorted.
    nlohmann::ordered_json manifest;
    manifest["name"] = kNativeHostName;
    manifest["description"] = "Hopvane: downloads handed over from the browser";
    manifest["path"] = hostPath;
    manifest["type"] = "stdio";
    if (family == BrowserFamily::Firefox)
        manifest["allowed_extensions"] = nlohmann::ordered_json::array({kFirefoxExtensionId});
    else
        manifest["allowed_origins"] = nlohmann::ordered_json::array({kChromiumExtensionOrigin});
    // With the replace handler, a path holding bytes that are not UTF-8 gets replacement
    // characters instead of making dump throw.
    return manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool IsOurManifest(std::string_view text, std::string* hostPath) {
    // The last argument turns exceptions off, so broken text comes back as a discarded value and
    // is simply not ours.
    const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return false;
    const auto name = manifest.find("name");
    // A "name" that is not a string compares unequal, so its type needs no check of its own.
    if (name == manifest.end() || *name != kNativeHostName) return false;
    const auto path = manifest.find("path");
    *hostPath = path != manifest.end() && path->is_string() ? path->get<std::string>() : std::string();
    return true;
}
