// hopvane-browser-host: the program that browsers start for the extension.
// Whatever its arguments (Firefox passes the manifest's path and the
// extension's ID, the Chromium family the extension's origin and sometimes a
// window), it is the native messaging host; the server it launches when
// none runs is the hopvane beside it.
#include "base/Params.h"
#include "browserhost/NativeHost.h"

int main(int argc, char** argv) {
    SetProgramArguments(argc, argv);
    const std::string self = ExecutablePath();
    return RunNativeHost(self.substr(0, self.rfind('/') + 1) + "hopvane");
}
