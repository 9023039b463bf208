#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "checksum/Digest.h"

// A digest to check a file against: its kind and its lower-case
// hexadecimal digits.
struct TExpectedDigest {
    TDigestKind kind = TDigestKind::Sha256;
    std::string hex;
    bool operator==(const TExpectedDigest&) const = default;
};

// Reads a digest as users paste it: bare hexadecimal digits, whose number
// tells the kind (64 SHA-256, 40 SHA-1, 32 MD5), or a kind and the digits
// joined by ':' or '=' ("sha256:...", "SHA-1=...", "md5:..."). Case does
// not matter; white space around it is dropped. None for anything else,
// `why` (when given) then says what is wrong.
std::optional<TExpectedDigest> ParseDigestText(std::string_view text, std::string* why = nullptr);

// The kind a name gives ("sha256", "SHA-256", "sha1", "md5"), case-insensitive.
std::optional<TDigestKind> DigestKindNamed(std::string_view name);

// The form a job carries: "sha256:" and the digits.
std::string DigestText(const TExpectedDigest& digest);

// True when `text` is `n` hexadecimal digits.
bool IsHexDigits(std::string_view text, std::size_t n);
