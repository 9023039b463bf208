// hopvane_test_httpd: the test HTTP server as a process, for shell-driven
// tests and benchmarks.
//
//   hopvane_test_httpd [--port-file FILE] [--keep-alive] [--stats-file FILE] ROUTE...
//   ROUTE = PATH=LENGTH[,OPTION]...   a pattern body of LENGTH bytes
//   OPTION = drop=N | dropevery=N | stall=N | status=N | norange | chunked
//          | nolength | disposition=TEXT (the Content-Disposition value)
//          | delay=MS (each answer waits MS milliseconds before its head)
//
// Prints "port N" on standard output (and writes N to FILE), then serves
// until SIGINT or SIGTERM. --keep-alive keeps connections open between
// requests; --stats-file writes "connections N" and "requests N" (TCP
// connections accepted, requests answered) to FILE on SIGUSR1 and when the
// server stops.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "http/TestHttpServer.h"

namespace {

bool ParseRoute(const std::string& routeText, std::string* path, TestRoute* route) {
    const auto eq = routeText.find('=');
    if (eq == std::string::npos || routeText[0] != '/') return false;
    *path = routeText.substr(0, eq);
    std::stringstream parts(routeText.substr(eq + 1));
    std::string item;
    if (!std::getline(parts, item, ',')) return false;
    route->length = std::strtoull(item.c_str(), nullptr, 10);
    while (std::getline(parts, item, ',')) {
        const auto at = item.find('=');
        const std::string key = item.substr(0, at);
        const std::string value = at == std::string::npos ? "" : item.substr(at + 1);
        const auto number = std::strtoull(value.c_str(), nullptr, 10);
        if (key == "drop") route->dropAfter = number;
        else if (key == "dropevery") route->dropAfter = number, route->dropOn = TestRoute::DropOn::EveryGet;
        else if (key == "stall") route->stallAfter = number;
        else if (key == "status") route->status = static_cast<int>(number);
        else if (key == "norange") route->honourRange = false;
        else if (key == "chunked") route->framing = TestRoute::Framing::Chunked;
        else if (key == "nolength") route->framing = TestRoute::Framing::CloseDelimited;
        else if (key == "disposition") route->headers.emplace_back("Content-Disposition", value);
        else if (key == "delay") route->delayMs = static_cast<int>(number);
        else return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    // Blocked before the server's threads exist, so only sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string portFile;
    std::string statsFile;
    TestHttpServer server;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port-file" && i + 1 < argc) {
            portFile = argv[++i];
            continue;
        }
        if (arg == "--stats-file" && i + 1 < argc) {
            statsFile = argv[++i];
            continue;
        }
        if (arg == "--keep-alive") {
            server.SetKeepAlive(true);
            continue;
        }
        std::string path;
        TestRoute route;
        if (!ParseRoute(arg, &path, &route)) {
            std::cerr << "bad route: " << arg << "\n";
            return 2;
        }
        server.SetRoute(path, route);
    }
    if (!portFile.empty()) std::ofstream(portFile) << server.port() << "\n";
    std::cout << "port " << server.port() << std::endl;
    for (;;) {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (!statsFile.empty()) {
            // Written whole under another name, then renamed: a reader never sees half of it.
            const std::string part = statsFile + ".part";
            std::ofstream(part) << "connections " << server.Connections() << "\nrequests "
                                << server.Requests().size() << "\n";
            std::rename(part.c_str(), statsFile.c_str());
        }
        if (sig != SIGUSR1) return 0;
    }
}
