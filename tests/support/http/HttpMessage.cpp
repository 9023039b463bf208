/*
 * Turns the raw head of a request into a record, and a route plus that record into the head text
 * and body window to send. Planning settles the status first, from If-Range, then the range, then
 * a route's fixed partial answer. It then writes the headers, and last decides from the framing
 * whether the connection can carry another request.
 */
#include "http/HttpMessage.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // tolower is undefined for negative values other than EOF, so each char goes through unsigned
    // char first.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

bool ParseNumber(std::string_view s, std::uint64_t* value) {
    // Any 19-digit number fits in 64 bits, while 20 digits may not, so this limit spares an
    // overflow check in the loop.
    if (s.empty() || s.size() > 19) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *value = v;
    return true;
}

// A single range "bytes=a-b", "bytes=a-" or "bytes=-n" as first and last
// position (last clamped to the body); false when it does not parse.
bool ParseRange(std::string_view value, std::uint64_t length, std::uint64_t* first, std::uint64_t* last) {
    value = Trim(value);
    if (value.substr(0, 6) != "bytes=") return false;
    value.remove_prefix(6);
    // A list of ranges counts as not parsed, and PlanAnswer then sends the whole body.
    if (value.find(',') != std::string_view::npos) return false;
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view a = Trim(value.substr(0, dash)), b = Trim(value.substr(dash + 1));
    std::uint64_t x = 0, y = 0;
    // The suffix form counts from the end: "bytes=-200" of 1000 bytes gives 800 to 999, and a
    // suffix longer than the body gives all of it.
    if (a.empty()) {
        if (!ParseNumber(b, &y) || y == 0) return false;
        *first = length > y ? length - y : 0;
        *last = length == 0 ? 0 : length - 1;
        return true;
    }
    if (!ParseNumber(a, &x)) return false;
    if (b.empty()) {
        // An open end takes the largest value, which the clamp below turns into the last position.
        y = UINT64_MAX;
    } else if (!ParseNumber(b, &y) || y < x) {
        return false;
    }
    *first = x;
    *last = length == 0 ? 0 : std::min(y, length - 1);
    // The first position is not clamped: "bytes=1000-" of 1000 bytes still succeeds with first
    // 1000, which lets PlanAnswer tell an unsatisfiable range from an unreadable one.
    return true;
}

}  // namespace

// Expects at least one line end in the head, which ReadRequestHead ensures by reading up to the
// empty line. The HTTP version is not checked, and of a repeated header the last value wins.
bool ParseRequestHead(const std::string& head, RecordedRequest* request) {
    std::string_view rest(head);
    auto lineEnd = rest.find("\r\n");
    const std::string_view requestLine = rest.substr(0, lineEnd);
    const auto sp1 = requestLine.find(' ');
    // A missing first space is passed on as npos, since adding 1 would wrap to 0 and search from
    // the start again.
    const auto sp2 = requestLine.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return false;
    request->method = std::string(requestLine.substr(0, sp1));
    request->target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    rest.remove_prefix(lineEnd + 2);
    while (!rest.empty()) {
        lineEnd = rest.find("\r\n");
        const std::string_view line = rest.substr(0, lineEnd);
        if (line.empty()) break;
        const auto colon = line.find(':');
        // A line without a colon is skipped and does not fail the request.
        if (colon != std::string_view::npos) {
            const std::string_view name = Trim(line.substr(0, colon));
            const std::string value(Trim(line.substr(colon + 1)));
            if (EqualsNoCase(name, "Range")) request->range = value;
            else if (EqualsNoCase(name, "Referer")) request->referer = value;
            else if (EqualsNoCase(name, "Cookie")) request->cookie = value;
            else if (EqualsNoCase(name, "User-Agent")) request->userAgent = value;
            else if (EqualsNoCase(name, "If-Range")) request->ifRange = value;
        }
        if (lineEnd == std::string_view::npos) break;
        rest.remove_prefix(lineEnd + 2);
    }
    return true;
}

std::string PathOf(const std::string& target) {
    // Without a query, find gives npos and substr returns the whole target.
    return target.substr(0, target.find('?'));
}

AnswerPlan PlanAnswer(const TestRoute& route, const RecordedRequest& request, bool keepAlive) {
    // A fixed text sets the length itself; route.length counts only for pattern bodies.
    const std::uint64_t length = route.text ? route.text->size() : route.length;
    int status = route.status;
    AnswerPlan plan;
    plan.bodyLength = length;
    std::string extra;
    std::uint64_t first = 0, last = 0;
    // If-Range with another validator: the resource changed, send it whole.
    bool changed = false;
    if (request.ifRange && !route.ignoreIfRange) {
        const std::string& v = *request.ifRange;
        // A leading W/ or quote marks an entity tag, anything else is compared as a date,
        // character by character. A weak tag counts as changed even if it equals the route's own
        // tag.
        const bool weak = v.rfind("W/", 0) == 0;
        const bool tag = weak || v.rfind('"', 0) == 0;
        changed = weak || v != (tag ? route.etag : route.lastModified);
    }
    const bool partial = route.partialAnswer && request.method == "GET";
    // A range matters only for a plain 200 route. If one of these conditions fails, the range is
    // ignored and the answer keeps the route's status.
    if (status == 200 && route.honourRange && !changed && !partial && request.range &&
        ParseRange(*request.range, length, &first, &last)) {
        std::optional<std::string> rangeValue;
        const bool resume = first > 0;
        if (resume && route.resumeShift != 0) {
            // Signed, because the shift may be negative: a start of 500 shifted by -100 serves
            // from 400. The result stays between 0 and the last position.
            const auto shifted = static_cast<std::int64_t>(first) + route.resumeShift;
            first = shifted < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(shifted), last);
        }
        if (resume && route.resumeContentRange) rangeValue = route.resumeContentRange;
        if (first >= length) {
            status = 416;
            plan.bodyLength = 0;
            extra += "Content-Range: bytes */" + std::to_string(length) + "\r\n";
        } else {
            status = 206;
            plan.bodyStart = first;
            // Both ends are inclusive, so 400 to 499 is 100 bytes.
            plan.bodyLength = last - first + 1;
            if (!rangeValue) {
                rangeValue = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(length);
            }
            // A route can set an empty value to send a 206 without this header.
            if (!rangeValue->empty()) extra += "Content-Range: " + *rangeValue + "\r\n";
        }
    }
    // The route's fixed range goes out whether or not the client asked for one, and replaces the
    // status chosen so far.
    if (partial) {
        status = 206;
        plan.bodyStart = route.partialAnswer->first;
        plan.bodyLength = route.partialAnswer->second - route.partialAnswer->first + 1;
        extra += "Content-Range: bytes " + std::to_string(route.partialAnswer->first) + "-" +
                 std::to_string(route.partialAnswer->second) + "/" + std::to_string(length) + "\r\n";
    }
    bool ownLength = true;
    for (const auto& [name, value] : route.headers) {
        extra += name + ": " + value + "\r\n";
        // A length given by the route replaces the computed one. It may not match the body, so
        // such an answer with a body also ends the connection.
        if (EqualsNoCase(name, "Content-Length")) ownLength = false;
    }
    // These headers are left out for HEAD, so a route can make its HEAD and GET answers differ.
    if (request.method == "GET") {
        for (const auto& [name, value] : route.getHeaders) extra += name + ": " + value + "\r\n";
    }
    plan.head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    plan.head += "Server: hopvane-test\r\n";
    if (route.honourRange) plan.head += "Accept-Ranges: bytes\r\n";
    if (!route.etag.empty()) plan.head += "ETag: " + route.etag + "\r\n";
    if (!route.lastModified.empty()) plan.head += "Last-Modified: " + route.lastModified + "\r\n";
    plan.head += extra;
    if (route.framing == TestRoute::Framing::Chunked) {
        plan.head += "Transfer-Encoding: chunked\r\n";
    } else if (route.framing == TestRoute::Framing::ContentLength && ownLength) {
        plan.head += "Content-Length: " + std::to_string(plan.bodyLength) + "\r\n";
    }
    plan.sendBody = request.method != "HEAD" && status != 416;
    // Without a body the answer ends with its head. With one, the client needs chunks or the
    // computed length to find the end; otherwise the close marks it.
    const bool framed = !plan.sendBody || route.framing == TestRoute::Framing::Chunked ||
                        (route.framing == TestRoute::Framing::ContentLength && ownLength);
    plan.keepOpen = keepAlive && framed;
    plan.head += plan.keepOpen ? "\r\n" : "Connection: close\r\n\r\n";
    return plan;
}
