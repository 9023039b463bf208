/*
 * Maps the first program argument to a browser task and passes that task's exit code back, or
 * nothing, so that main goes on with its other options.
 */
#include "browserhost/BrowserOptions.h"

#include <string>

#include "base/Params.h"
#include "browserhost/BrowserIntegration.h"
#include "browserhost/NativeHost.h"

std::string HostBesideProgram() {
    const std::string self = ExecutablePath();
    // The slash stays in: "/opt/h/hopvane" gives "/opt/h/" plus the host's name. Without a slash,
    // npos + 1 wraps to 0 and the bare name is left.
    return self.substr(0, self.rfind('/') + 1) + kHostProgramName;
}

std::optional<int> AnswerBrowserRequest() {
    const std::string option = ParamStr(1);
    // The origin after it, as a browser would pass it, changes nothing.
    if (option == "--native-messaging-host") return RunNativeHost(ExecutablePath());
    if (option == "--install-browser-integration")
        return InstallBrowserIntegration(HostBesideProgram(), CurrentUserManifestPlaces());
    if (option == "--uninstall-browser-integration")
        return UninstallBrowserIntegration(HostBesideProgram(), CurrentUserManifestPlaces());
    return std::nullopt;
}
