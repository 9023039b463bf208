#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Header lines that the body's storage depends on, parsed without the
// header patterns (they are not part of the logged facts).

// "Content-Range: bytes F-L/T" (T may be "*"): the range a 206 carries.
struct TContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;  // nullopt for "*"
};
// The range of a Content-Range line; nullopt for any other line and for a
// value that does not parse (an unsatisfied "bytes */T" included).
std::optional<TContentRange> ParseContentRange(std::string_view line);

// The value of an "ETag:" or "Last-Modified:" line, trimmed; nullopt for
// other lines and for values holding control characters (they could not be
// sent back in a request header).
enum class TValidatorKind { ETag, LastModified };
struct TValidatorLine {
    TValidatorKind kind;
    std::string value;
};
std::optional<TValidatorLine> ParseValidatorLine(std::string_view line);

// The status code of a status line ("HTTP/1.1 404 Not Found" gives 404):
// the three digits after the version. nullopt for any other line, a
// "Via: HTTP/1.1 host:8443" included.
std::optional<std::int32_t> ParseStatusCode(std::string_view line);

// True when the line's header name is Content-Length itself (any case),
// not merely a name that ends in it ("X-Content-Length").
bool IsOwnContentLength(std::string_view line);

// True for a "Content-Encoding:" line naming an encoding other than
// identity: the body's bytes are not the resource's own, and ranges of
// them could not be joined.
bool IsContentEncoding(std::string_view line);

// The seconds of a "Retry-After: N" line; nullopt for other lines and for
// a date (which the caller treats as no hint).
std::optional<std::int64_t> ParseRetryAfter(std::string_view line);

// The one text that names the version a response's body belongs to: its
// strong ETag, else its Last-Modified, else its weak ETag ("W/..."); empty
// when it has none. Responses with different texts are of different
// versions, and the bytes of one never continue the bytes of another.
std::string VersionOf(const std::string& etag, const std::string& lastModified);
// What a resume may send as If-Range for `version` (of VersionOf): the
// version itself, or empty for a weak ETag, which a server never compares
// for a range (RFC 9110 13.1.5) and so would always answer with the whole
// body.
std::string IfRangeValue(const std::string& version);
