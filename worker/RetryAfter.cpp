#include "worker/RetryAfter.h"

#include <strings.h>

#include <cctype>
#include <string>

namespace {

constexpr std::string_view kName = "retry-after:";

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Digits only; a day is plenty for a wait (longer ones are cut by the
// caller anyway), and no sum overflows on the way.
std::optional<std::int64_t> DelaySeconds(std::string_view value) {
    if (value.empty() || value.size() > 12) return std::nullopt;
    std::int64_t seconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}

// The IMF-fixdate form only ("Sun, 06 Nov 1994 08:49:37 GMT"), the one
// servers send today.
std::optional<std::time_t> HttpDate(std::string_view value) {
    const std::string text(value);
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (!end || *end != '\0') return std::nullopt;
    return timegm(&tm);
}

}  // namespace

std::optional<std::int64_t> RetryAfterSeconds(std::string_view line, std::time_t now) {
    if (line.size() < kName.size() || strncasecmp(line.data(), kName.data(), kName.size()) != 0)
        return std::nullopt;
    const std::string_view value = Trim(line.substr(kName.size()));
    if (const auto delay = DelaySeconds(value)) return delay;
    const auto date = HttpDate(value);
    if (!date) return std::nullopt;
    return *date > now ? static_cast<std::int64_t>(*date - now) : 0;
}
