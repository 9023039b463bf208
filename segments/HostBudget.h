#pragma once
#include <map>
#include <string>

// Connections that segmented downloads hold to each host, across every
// download of the server, so that no host is asked for more than
// kMostPerHost at once however many downloads it serves. A segmented
// download counts every connection it holds, its first one included.
class THostBudget {
public:
    // A browser opens six per host; download managers that split go to
    // sixteen, and more only hammers a server for no gain.
    static constexpr int kMostPerHost = 16;

    // Takes one connection to `host`; false when it has kMostPerHost.
    bool Take(const std::string& host);
    void Give(const std::string& host);
    int Held(const std::string& host) const;

private:
    std::map<std::string, int> held_;
};
