// The server's window on a real X server carries Hopvane's own icon, which
// title bars and task switchers show, and the class they match it by.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "support/XvfbServer.h"

using namespace std::chrono_literals;

namespace {

// The ids of the top-level windows whose class names Hopvane.
std::vector<std::string> HopvaneWindows(const std::map<std::string, std::string>& env) {
    const ProcessResult tree = RunProcess("/usr/bin/xwininfo", {"-root", "-children"}, env);
    std::vector<std::string> ids;
    std::istringstream lines(tree.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t id = line.find("0x");
        if (id == std::string::npos || line.find("\"hopvane\"") == std::string::npos) continue;
        ids.push_back(line.substr(id, line.find(' ', id) - id));
    }
    return ids;
}

// xprop's text of the icon and desktop file of the Hopvane window that
// has an icon at all; empty while there is none.
std::string IconProperties(const std::map<std::string, std::string>& env) {
    for (const std::string& id : HopvaneWindows(env)) {
        const ProcessResult props = RunProcess("/usr/bin/xprop", {"-id", id, "_NET_WM_ICON", "WM_CLASS"}, env);
        if (props.out.find("_NET_WM_ICON(CARDINAL) =") != std::string::npos) return props.out;
    }
    return {};
}

TEST(WindowIcon, ServersWindowOnX11CarriesHopvanesIconAndClass) {
    XvfbServer x;
    if (!x.ok()) GTEST_SKIP() << x.why();
    PrivateInstall install(HOPVANE_EXE);
    auto env = install.Env();
    env["QT_QPA_PLATFORM"] = "xcb";
    env["DISPLAY"] = x.display();
    // No session bus: the test stays off the desktop's bus (and libdbus's
    // reader thread keeps a buffer at exit that the leak checker reports).
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + install.dir() + "/no-bus";
    ServerProcess server(install, install.exe(), env);
    ASSERT_TRUE(server.WaitServing(30s));

    std::string props;
    EXPECT_TRUE(WaitUntil([&] { return !(props = IconProperties(env)).empty(); }, 20s))
        << "no Hopvane window with _NET_WM_ICON among " << HopvaneWindows(env).size();
    // Qt puts the sizes up to 128 px on the window; title bars use 16 to 32.
    for (const char* size : {"Icon (16 x 16)", "Icon (32 x 32)", "Icon (48 x 48)", "Icon (128 x 128)"})
        EXPECT_NE(props.find(size), std::string::npos) << size;
    // The class by which X11 task switchers find hopvane.desktop.
    EXPECT_NE(props.find("WM_CLASS(STRING) = \"hopvane\", \"hopvane\""), std::string::npos)
        << props.substr(0, 200);
    server.process().Signal(SIGTERM);
    EXPECT_EQ(server.process().Wait(15s).exitCode, 0);
}

}  // namespace
