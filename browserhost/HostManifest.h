#pragma once
#include <string>
#include <string_view>

// The manifest that tells a browser where the native messaging host lives
// and which extension may start it. The system-wide copies that the install
// puts in place come from data/browser/*.json.in and say the same.

constexpr const char* kNativeHostName = "hopvane";
constexpr const char* kManifestFileName = "hopvane.json";  // a browser looks for NAME.json
constexpr const char* kFirefoxExtensionId = "browser@hopvane";
constexpr const char* kChromiumExtensionOrigin = "chrome-extension://apbojmahobgmlojapkmmlmjkgdcdgnbk/";

enum class BrowserFamily { Firefox, Chromium };

// The manifest for `family` naming the host at `hostPath` (absolute), as
// JSON text ending in a newline.
std::string HostManifestText(BrowserFamily family, const std::string& hostPath);

// True when `text` is a JSON object naming the host kNativeHostName; its
// "path" (empty when it has none) goes to *hostPath.
bool IsOurManifest(std::string_view text, std::string* hostPath);
