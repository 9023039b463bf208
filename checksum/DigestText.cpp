/*
 * Reads digests as text and writes them back as text. ParseDigestText trims its input and looks
 * for a ':' or '='. With one, the name before it sets the kind and the digits must have that
 * kind's length; without one, the length sets the kind. Digits come out in lower case, so two
 * digests can be compared as plain strings.
 */
#include "checksum/DigestText.h"

#include <algorithm>

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Works on ASCII letters alone, whatever the locale, and is defined for negative chars, which
// std::tolower is not.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCopy(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

void Say(std::string* why, const std::string& words) {
    if (why) *why = words;
}

}  // namespace

bool IsHexDigits(std::string_view text, std::size_t n) {
    if (text.size() != n) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The name must come without blanks around it; ParseDigestText trims it first.
std::optional<TDigestKind> DigestKindNamed(std::string_view name) {
    const std::string lower = LowerCopy(name);
    if (lower == "sha256" || lower == "sha-256") return TDigestKind::Sha256;
    if (lower == "sha1" || lower == "sha-1") return TDigestKind::Sha1;
    if (lower == "md5") return TDigestKind::Md5;
    return std::nullopt;
}

std::optional<TExpectedDigest> ParseDigestText(std::string_view text, std::string* why) {
    text = Trimmed(text);
    if (text.empty()) {
        Say(why, "no digest given");
        return std::nullopt;
    }
    const std::size_t joint = text.find_first_of(":=");
    if (joint != std::string_view::npos) {
        const auto kind = DigestKindNamed(Trimmed(text.substr(0, joint)));
        if (!kind) {
            Say(why, "unknown digest type (SHA-256, SHA-1 or MD5): " + std::string(Trimmed(text.substr(0, joint))));
            return std::nullopt;
        }
        const std::string_view digits = Trimmed(text.substr(joint + 1));
        if (!IsHexDigits(digits, DigestHexLength(*kind))) {
            Say(why, std::string("a ") + DigestName(*kind) + " digest is " + std::to_string(DigestHexLength(*kind)) +
                         " hexadecimal digits");
            return std::nullopt;
        }
        return TExpectedDigest{*kind, LowerCopy(digits)};
    }
    for (TDigestKind kind : {TDigestKind::Sha256, TDigestKind::Sha1, TDigestKind::Md5})
        if (IsHexDigits(text, DigestHexLength(kind))) return TExpectedDigest{kind, LowerCopy(text)};
    Say(why, "not a digest: 64 (SHA-256), 40 (SHA-1) or 32 (MD5) hexadecimal digits, or TYPE:HEX");
    return std::nullopt;
}

// ParseDigestText reads this form back to the same digest, given valid lower-case digits.
std::string DigestText(const TExpectedDigest& digest) {
    switch (digest.kind) {
        case TDigestKind::Sha256: return "sha256:" + digest.hex;
        case TDigestKind::Sha1: return "sha1:" + digest.hex;
        case TDigestKind::Md5: return "md5:" + digest.hex;
    }
    return digest.hex;
}
