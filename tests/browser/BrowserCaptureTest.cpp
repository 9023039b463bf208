// End to end in a real browser: Debian's Chromium, headless, with the
// unpacked extension, finds Hopvane's native messaging host through the
// per-user manifest that `hopvane --install-browser-integration` writes into
// a temporary HOME. A page on the test HTTP server sets cookies and links
// to files; with capture on (set on the extension's options page), a click
// on a large one makes Hopvane's server download it with the cookies and
// the referer the browser had, a small one stays with the browser, and so
// does one that the host refuses (its URL is too long for Hopvane's job).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "e2e/ServerProcess.h"
#include "http/TestHttpServer.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kHandedLength = 2 * 1024 * 1024;  // over the default threshold of 1 MiB
constexpr std::uint64_t kKeptLength = 1000;
constexpr std::uint64_t kMenuLength = 300000;  // under the threshold: the menu takes any size
constexpr int kSkipCode = 77;

// The page: one cookie from the server, one set by the page's script on a
// deeper path (the header lists it first), and the links.
const char* const kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>files</title>
<script>document.cookie = "viewer=js2; path=/files";</script></head>
<body><p><a id="handed" href="/files/big.bin">big</a></p>
<p><a id="kept" href="/files/small.bin">small</a></p>
<p><a id="menu" href="/files/menu.bin">menu</a></p>
<p><a id="refused" href="/files/long.bin?%s">long</a></p>
<p id="ready">ready</p></body></html>)";

// A query that makes the URL longer than the 1023 bytes a job's URL holds.
const std::string kLongQuery(1100, 'q');

TestRoute Page() {
    TestRoute r;
    r.text = kPage;
    r.text->replace(r.text->find("%s"), 2, kLongQuery);
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Set-Cookie", "session=s3cr3t-42; Path=/"}};
    return r;
}

TestRoute Attachment(std::uint64_t length, const std::string& name) {
    TestRoute r = TestRoute::Pattern(length);
    r.headers = {{"Content-Type", "application/octet-stream"},
                 {"Content-Disposition", "attachment; filename=\"" + name + "\""}};
    return r;
}

// The cookies of a Cookie header as a set of "name=value" texts.
std::set<std::string> CookieSet(const std::string& header) {
    std::set<std::string> out;
    std::stringstream parts(header);
    std::string item;
    while (std::getline(parts, item, ';')) {
        const auto start = item.find_first_not_of(' ');
        if (start != std::string::npos) out.insert(item.substr(start));
    }
    return out;
}

bool FromChromium(const RecordedRequest& r) {
    return r.userAgent && r.userAgent->find("Chrome/") != std::string::npos;
}

std::set<std::string> FileNames(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename());
    return names;
}

// The value of a "key=value" line of the driver's output, or "".
std::string OutputValue(const std::string& out, const std::string& key) {
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

class BrowserCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(HOPVANE_CHROMIUM).empty()) {
            GTEST_SKIP() << "Chromium is not installed (scripts/install-deps.sh installs Debian's chromium)";
        }
        // The host runs beside the program, as an installation puts it.
        fs::copy_file(HOPVANE_BROWSER_HOST_EXE,
                      install.dir() + "/" + fs::path(HOPVANE_BROWSER_HOST_EXE).filename().string());
        http.SetRoute("/page.html", Page());
        http.SetRoute("/files/big.bin", Attachment(kHandedLength, "big.bin"));
        http.SetRoute("/files/small.bin", Attachment(kKeptLength, "small.bin"));
        http.SetRoute("/files/long.bin", Attachment(kHandedLength, "long.bin"));
        http.SetRoute("/files/menu.bin", Attachment(kMenuLength, "menu.bin"));
        fs::create_directories(out);
    }
    void TearDown() override {
        if (server) {
            server->process().Signal(SIGTERM);
            EXPECT_EQ(server->process().Wait(30s).exitCode, 0);
        }
        RemoveTree(home);
    }

    // Every process of the test sees the temporary HOME, so the browser's
    // profile, its per-user host manifests and the host all live there.
    std::map<std::string, std::string> Env() const {
        auto env = install.Env();
        env["HOME"] = home;
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOWNLOAD_DIR"}) {
            env[name] = kUnsetEnv;
        }
        return env;
    }

    // Registers the host, starts Hopvane's server and runs the browser
    // through `clicks` (a JSON list of {link, expect}); returns what the
    // driver printed. Skips when the browser cannot start at all.
    std::string RunBrowser(const std::string& clicks) {
        const ProcessResult integration = RunProcess(install.exe(), {"--install-browser-integration"}, Env());
        EXPECT_EQ(integration.exitCode, 0) << integration.out << integration.err;
        const std::string manifest = ReadFile(home + "/.config/chromium/NativeMessagingHosts/hopvane.json");
        EXPECT_NE(manifest.find(install.dir()), std::string::npos)
            << "the manifest names no program of this copy:\n"
            << manifest;
        server = std::make_unique<ServerProcess>(install, install.exe(), Env());
        EXPECT_TRUE(server->WaitServing(30s));
        if (HasFailure()) return "";

        // Chromium reads per-user host manifests from its profile folder,
        // which is ~/.config/chromium unless told otherwise.
        std::ostringstream config;
        config << R"({"browser":")" << HOPVANE_CHROMIUM << R"(","extension":")" << HOPVANE_EXTENSION_DIR
               << R"(/chromium","profile":")" << home << R"(/.config/chromium","folder":")" << out
               << R"(","page":")" << http.Url("/page.html") << R"(","clicks":)" << clicks << "}";
        const ProcessResult driver =
            ChildProcess(HOPVANE_NODE, {HOPVANE_BROWSER_TESTS "/capture-in-chromium.js", config.str()}, Env())
                .Wait(150s);
        if (driver.exitCode == kSkipCode)
            skipped = driver.err;
        else
            EXPECT_EQ(driver.exitCode, 0) << driver.out << driver.err;
        return driver.out;
    }

    // Checks that Hopvane fetched `path` whole into the folder set on the
    // options page, every request of it with the cookies and the referer
    // the browser had for the page's links.
    void ExpectFetchedByHopvane(const std::string& path, const std::string& name, std::uint64_t length) {
        EXPECT_TRUE(WaitUntil([&] { return HoldsTestBody(out + "/" + name, length); }, 60s)) << name;
        int fromHopvane = 0;
        for (const RecordedRequest& r : http.Requests(path)) {
            if (FromChromium(r)) continue;
            ++fromHopvane;
            ASSERT_TRUE(r.cookie && r.referer) << path << " " << r.method;
            EXPECT_EQ(CookieSet(*r.cookie), (std::set<std::string>{"session=s3cr3t-42", "viewer=js2"}))
                << *r.cookie;
            EXPECT_EQ(*r.referer, http.Url("/page.html")) << r.method;
        }
        EXPECT_GE(fromHopvane, 1) << "Hopvane never asked for " << path;
    }

    PrivateInstall install{HOPVANE_EXE};
    TestHttpServer http;
    std::unique_ptr<ServerProcess> server;
    std::string skipped;
    const std::string home = MakeTempDir("hopvane-browser-home");
    const std::string out = install.dir() + "/from-browser";
};

TEST_F(BrowserCapture, LargeDownloadGoesToHopvaneWithTheBrowsersCookiesAndReferer) {
    RunBrowser(R"([{"link":"handed","expect":"handed"}])");
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_FALSE(HasFailure());

    // The browser's own request shows what it had: both cookies and the page.
    const auto requests = http.Requests("/files/big.bin");
    const auto browserRequest = std::find_if(requests.begin(), requests.end(), FromChromium);
    ASSERT_NE(browserRequest, requests.end()) << "the browser never asked for the file itself";
    ASSERT_TRUE(browserRequest->cookie && browserRequest->referer);
    EXPECT_EQ(CookieSet(*browserRequest->cookie), (std::set<std::string>{"session=s3cr3t-42", "viewer=js2"}));
    EXPECT_EQ(*browserRequest->referer, http.Url("/page.html"));
    ExpectFetchedByHopvane("/files/big.bin", "big.bin", kHandedLength);

    // Of its own download the browser kept nothing, not even a partial
    // file; Hopvane's partial file and its record are gone once it finished.
    EXPECT_EQ(FileNames(home + "/Downloads"), std::set<std::string>{});
    EXPECT_TRUE(WaitUntil([&] { return FileNames(out) == std::set<std::string>{"big.bin"}; }, 30s));
}

TEST_F(BrowserCapture, SmallAndRefusedDownloadsStayWithTheBrowser) {
    const std::string seen =
        RunBrowser(R"([{"link":"kept","expect":"kept"},{"link":"refused","expect":"refused"}])");
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_FALSE(HasFailure());

    // Each saved by the browser, once, and never asked for by Hopvane; the
    // badge's title gave the host's reason.
    EXPECT_TRUE(HoldsTestBody(OutputValue(seen, "kept"), kKeptLength)) << seen;
    EXPECT_TRUE(HoldsTestBody(OutputValue(seen, "refused"), kHandedLength)) << seen;
    EXPECT_NE(OutputValue(seen, "refusal").find("longer than 1023 bytes"), std::string::npos) << seen;
    for (const char* path : {"/files/small.bin", "/files/long.bin"}) {
        const auto requests = http.Requests(path);
        EXPECT_EQ(requests.size(), 1u) << path;
        for (const RecordedRequest& r : requests) EXPECT_TRUE(FromChromium(r)) << path << " " << r.method;
    }
    EXPECT_EQ(FileNames(home + "/Downloads"), (std::set<std::string>{"small.bin", "long.bin"}));
    EXPECT_EQ(FileNames(out), std::set<std::string>{});
}

TEST_F(BrowserCapture, MenuEntryHandsTheLinkOverWithThePageAsReferer) {
    RunBrowser(R"([{"link":"menu","expect":"menu"}])");
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_FALSE(HasFailure());

    // Below the capture's threshold, yet the menu hands it over; the
    // browser itself never asked for it.
    ExpectFetchedByHopvane("/files/menu.bin", "menu.bin", kMenuLength);
    for (const RecordedRequest& r : http.Requests("/files/menu.bin"))
        EXPECT_FALSE(FromChromium(r)) << r.method;
}

}  // namespace
