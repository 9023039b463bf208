#include "worker/Redirects.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

struct TCurlUrlCleanup {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TCurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};

std::string UrlComponent(CURLU* u, CURLUPart component, unsigned flags) {
    char* raw = nullptr;
    if (curl_url_get(u, component, &raw, flags) != CURLUE_OK || !raw) return {};
    std::unique_ptr<char, TCurlTextFree> owned(raw);
    return std::string(raw);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string SchemeOf(const std::string& origin) {
    const std::size_t colon = origin.find(':');
    return colon == std::string::npos ? std::string() : origin.substr(0, colon);
}

}  // namespace

std::string UrlScheme(const std::string& url) {
    std::size_t i = 0;
    while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' ||
                              url[i] == '.'))
        ++i;
    // "h:8080/path" stops at the colon, but an "8" follows instead of "/", so "h" is taken as a
    // host and not as a scheme.
    if (i == 0 || i + 1 >= url.size() || url[i] != ':' || url[i + 1] != '/') return {};
    return Lower(url.substr(0, i));
}

std::string UrlOrigin(const std::string& url) {
    std::unique_ptr<CURLU, TCurlUrlCleanup> u(curl_url());
    // Spelled out: libcurl's own default scheme (CURLU_DEFAULT_SCHEME) is https.
    const std::string absolute = UrlScheme(url).empty() ? "http://" + url : url;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, absolute.c_str(), 0) != CURLUE_OK) return {};
    const std::string scheme = Lower(UrlComponent(u.get(), CURLUPART_SCHEME, 0));
    const std::string host = Lower(UrlComponent(u.get(), CURLUPART_HOST, 0));
    const std::string port = UrlComponent(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme.empty() || host.empty()) return {};
    return scheme + "://" + host + ":" + port;
}

bool IsHttpUrl(const std::string& url) {
    const std::string scheme = UrlScheme(url);
    return scheme.empty() || scheme == "http" || scheme == "https";
}

// `jobUrl` is moved from last: members are initialised in declaration order, and `seen_` is
// declared after the two that still read it.
TRedirectChain::TRedirectChain(std::string jobUrl)
    : jobOrigin_(UrlOrigin(jobUrl)), current_(jobUrl), seen_{std::move(jobUrl)} {}

bool TRedirectChain::AtJobOrigin(const std::string& url) const {
    const std::string origin = UrlOrigin(url);
    // Two URLs that cannot be parsed both have an empty origin; without the first test they would
    // count as the same one.
    return !origin.empty() && origin == jobOrigin_;
}

TRedirectChain::Verdict TRedirectChain::Next(const std::string& location) {
    // A location that cannot be parsed has an empty origin and so ends as BadScheme too.
    const std::string to = SchemeOf(UrlOrigin(location));
    if (to != "http" && to != "https") return Verdict::BadScheme;
    if (to == "http" && SchemeOf(UrlOrigin(current_)) == "https") return Verdict::Downgrade;
    // `seen_` also holds the job's URL, so ten followed redirects make eleven entries and hops()
    // is 10: the next one is refused.
    if (hops() >= kMaxRedirects) return Verdict::TooMany;
    if (std::find(seen_.begin(), seen_.end(), location) != seen_.end()) return Verdict::TooMany;
    seen_.push_back(location);
    current_ = location;
    return Verdict::Follow;
}
