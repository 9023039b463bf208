#pragma once
#include <string>
#include <vector>

// The hops of one request when the user asked for redirects to be followed.
// The worker follows them itself (libcurl's own following would send the
// job's cookie to every host of the chain), one request per hop.
class TRedirectChain {
public:
    // At most this many redirects per request, as common download tools do.
    static constexpr int kMaxRedirects = 10;

    enum class Verdict {
        Follow,       // request `location` next
        TooMany,      // an eleventh redirect, or one back to a URL of the chain
        Downgrade,    // from HTTPS to plain HTTP
        BadScheme,    // to anything but HTTP or HTTPS (file:, ftp:, ...)
    };

    // `jobUrl`: the URL the job named; its origin is the only one that
    // receives the job's cookie and referer.
    explicit TRedirectChain(std::string jobUrl);

    // The verdict on a redirect from the current URL to `location` (an
    // absolute URL); on Follow, `location` becomes the current URL.
    Verdict Next(const std::string& location);

    const std::string& current() const { return current_; }
    int hops() const { return static_cast<int>(seen_.size()) - 1; }
    // True when `url` has the job URL's scheme, host and port.
    bool AtJobOrigin(const std::string& url) const;

private:
    std::string jobOrigin_;
    std::string current_;
    std::vector<std::string> seen_;
};

// "scheme://host:port" of a URL, lower case, with the scheme's default
// port filled in; a URL without a scheme is taken as http://, as the
// worker's requests take it. Empty when the URL cannot be parsed.
std::string UrlOrigin(const std::string& url);

// The URL's scheme in lower case ("http" for "HTTP://h/"), or empty when it
// names none ("h/path", "h:8080/path"). libcurl's rule: letters, digits,
// "+", "-" and "." before a ":" that a "/" follows.
std::string UrlScheme(const std::string& url);

// True for what the worker downloads: an http or https URL, or one without
// a scheme (taken as http://). Anything else (file:, ftp:, dict:, ...) is
// refused before any request.
bool IsHttpUrl(const std::string& url);

// The schemes a request of the worker may use, for libcurl's protocol
// options (CURLOPT_PROTOCOLS_STR, CURLOPT_REDIR_PROTOCOLS_STR).
inline constexpr const char* kHttpSchemes = "http,https";
