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
