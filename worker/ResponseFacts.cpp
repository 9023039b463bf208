/*
 * Turns single header lines into typed facts and picks the text that identifies a body's version.
 * Most parsers get their trimmed value from one shared name matcher, and numbers go through one
 * helper that consumes digits from the front of a view. A line that does not fit gives nullopt or
 * false, so a caller can offer every header line to each parser. Nothing is kept between calls.
 */
#include "worker/ResponseFacts.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

// Everything after "name:" when `line` starts with it (any case), trimmed
// of blanks and the line end.
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view name) {
    // The size test comes first because it makes the index valid. The colon must follow the name
    // directly, so "ETag : x" does not match.
    if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return std::nullopt;
    }
    std::string_view v = line.substr(name.size() + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    return v;
}

bool TakeNumber(std::string_view* text, std::uint64_t* value) {
    // For an unsigned type from_chars takes no sign and no leading blank, and reports a number
    // beyond 64 bits as an error. On failure `text` stays where it was.
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), *value);
    if (error != std::errc() || end == text->data()) return false;
    text->remove_prefix(static_cast<std::size_t>(end - text->data()));
    return true;
}

}  // namespace

std::optional<TContentRange> ParseContentRange(std::string_view line) {
    auto value = ValueOf(line, "Content-Range");
    // The value is already trimmed, so a bare "bytes" fails here; past this test substr(6) is
    // within bounds.
    if (!value || value->substr(0, 6) != "bytes ") return std::nullopt;
    std::string_view v = value->substr(6);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    TContentRange r;
    if (!TakeNumber(&v, &r.first) || v.empty() || v.front() != '-') return std::nullopt;
    v.remove_prefix(1);
    if (!TakeNumber(&v, &r.last) || v.empty() || v.front() != '/' || r.last < r.first) return std::nullopt;
    v.remove_prefix(1);
    if (v == "*") return r;
    std::uint64_t total = 0;
    // Positions count from 0 and `last` is inclusive: "bytes 0-99/100" is valid, while "bytes
    // 0-100/100" names a byte past the end and is refused. Text left after the total also refuses
    // the line.
    if (!TakeNumber(&v, &total) || !v.empty() || r.last >= total) return std::nullopt;
    r.total = total;
    return r;
}

std::optional<TValidatorLine> ParseValidatorLine(std::string_view line) {
    TValidatorKind kind = TValidatorKind::ETag;
    auto value = ValueOf(line, "ETag");
    if (!value) {
        value = ValueOf(line, "Last-Modified");
        kind = TValidatorKind::LastModified;
    }
    if (!value || value->empty()) return std::nullopt;
    for (char c : *value) {
        // The cast keeps bytes from 128 up from looking negative where char is signed; they are
        // let through. The line end was trimmed before, so it does not cause a refusal.
        if (static_cast<unsigned char>(c) < 32 || c == 127) return std::nullopt;
    }
    return TValidatorLine{kind, std::string(*value)};
}

std::optional<std::int32_t> ParseStatusCode(std::string_view line) {
    constexpr std::string_view kHttp = "HTTP/";
    if (line.size() < kHttp.size()) return std::nullopt;
    for (std::size_t i = 0; i < kHttp.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(line[i])) != kHttp[i]) return std::nullopt;
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(space);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // Makes the three reads below valid. The reason phrase is optional: "HTTP/2 200" gives 200.
    if (rest.size() < 3) return std::nullopt;
    std::int32_t code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
        code = code * 10 + (rest[i] - '0');
    }
    // "HTTP/1.1 2000" is no status line: the code is exactly three digits.
    if (rest.size() > 3 && rest[3] != ' ' && rest[3] != '\r' && rest[3] != '\n' && rest[3] != '\t')
        return std::nullopt;
    return code;
}

bool IsOwnContentLength(std::string_view line) {
    constexpr std::string_view kName = "Content-Length";
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    // Blanks between the name and the colon are dropped here, so "Content-Length : 5" counts,
    // unlike in ValueOf.
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.size() != kName.size()) return false;
    for (std::size_t i = 0; i < kName.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(kName[i])))
            return false;
    }
    return true;
}

bool IsContentEncoding(std::string_view line) {
    const auto value = ValueOf(line, "Content-Encoding");
    if (!value || value->empty()) return false;
    constexpr std::string_view kIdentity = "identity";
    // Any other length cannot be "identity": "gzip" is an encoding, and so is a list such as
    // "identity, gzip".
    if (value->size() != kIdentity.size()) return true;
    for (std::size_t i = 0; i < kIdentity.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>((*value)[i])) != kIdentity[i]) return true;
    }
    return false;
}

std::optional<std::int64_t> ParseRetryAfter(std::string_view line) {
    auto value = ValueOf(line, "Retry-After");
    if (!value) return std::nullopt;
    std::string_view v = *value;
    std::uint64_t seconds = 0;
    // A day at most: a longer hint is no plan for the next minutes.
    if (!TakeNumber(&v, &seconds) || !v.empty()) return std::nullopt;
    // "172800" (two days) gives 86400. The cut is made while the number is still unsigned, so the
    // cast cannot overflow.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, 24 * 60 * 60));
}

namespace {
bool IsWeakETag(const std::string& value) {
    // The slash matters because a version may also be a Last-Modified date: "Wed, ..." starts with
    // a W but is not weak.
    return value.size() >= 2 && (value[0] == 'W' || value[0] == 'w') && value[1] == '/';
}
}  // namespace

std::string VersionOf(const std::string& etag, const std::string& lastModified) {
    if (!etag.empty() && !IsWeakETag(etag)) return etag;
    // With W/"a" and a date, the date is the version; with W/"a" alone, the weak tag is. When both
    // are empty, `etag` supplies the empty result.
    return lastModified.empty() ? etag : lastModified;
}

std::string IfRangeValue(const std::string& version) {
    return IsWeakETag(version) ? std::string() : version;
}
