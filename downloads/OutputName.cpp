#include "downloads/OutputName.h"

#include <curl/curl.h>

#include <memory>

#include "base/RegEx.h"

namespace {
constexpr std::size_t kLongName = 64;     // bytes; a longer name gives way to the comment
constexpr std::size_t kShortComment = 128;  // UTF-16 units; a comment must be shorter
const char kQueryRule[] = "====================================";

// The lead bytes of valid UTF-8 characters of two to four bytes, with the
// range allowed for the second byte (which rules out overlong forms,
// surrogates and code points beyond U+10FFFF).
struct LeadByte {
    unsigned char first, last;
    std::size_t length;
    unsigned char low, high;
};
constexpr LeadByte kLeadBytes[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// Length of the valid UTF-8 character at text[i], 0 when there is none.
std::size_t Utf8CharLength(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (byte(0) < 0x80) return 1;
    for (const LeadByte& lead : kLeadBytes) {
        if (byte(0) < lead.first || byte(0) > lead.last) continue;
        if (text.size() - i < lead.length || byte(1) < lead.low || byte(1) > lead.high) return 0;
        for (std::size_t k = 2; k < lead.length; ++k) {
            if ((byte(k) & 0xC0) != 0x80) return 0;
        }
        return lead.length;
    }
    return 0;
}

// The regular expression skips bytes that are not valid UTF-8, so they are
// replaced here first, one "_" each.
std::string ReplaceInvalidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8CharLength(text, i);
        if (length == 0) {
            out += '_';
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// The text's length in UTF-16 units, as a text field shows it: two for a
// character beyond U+FFFF, one for any other and one for each byte that is
// not part of a valid character (shown as a replacement character).
std::size_t Utf16Length(const std::string& text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8CharLength(text, i);
        units += length == 4 ? 2 : 1;
        i += length == 0 ? 1 : length;
    }
    return units;
}

struct CurlHandle {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlText {
    void operator()(char* text) const { curl_free(text); }
};
}  // namespace

std::string SanitizeFileName(const std::string& text) {
    TPerlRegEx pattern("[^a-zA-Z0-9\\.]", {});
    return pattern.ReplaceAll(ReplaceInvalidUtf8(text), "_");
}

std::string UnescapeUrl(const std::string& text) {
    std::unique_ptr<CURL, CurlHandle> handle(curl_easy_init());
    if (!handle) return {};
    int decodedLength = 0;
    std::unique_ptr<char, CurlText> decoded(
        curl_easy_unescape(handle.get(), text.c_str(), static_cast<int>(text.size()), &decodedLength));
    if (!decoded) return {};
    // Up to the first zero byte, which an encoded "%00" puts in.
    return std::string(decoded.get());
}

DerivedName DeriveFileName(const NameSource& source) {
    DerivedName result;
    std::string name;
    bool fromOutside = true;
    if (!source.dispositionName.empty()) {
        name = source.dispositionName;
    } else {
        TPerlRegEx lastSegment("/([^\\/]+)$", {});
        // After redirects the name is the last URL's, as a browser saves it.
        if (lastSegment.Match(source.lastUrl.empty() ? source.url : source.lastUrl)) name = lastSegment.Group1();
        TPerlRegEx beforeQuery("^([^\\?]+)\\?", {});
        if (beforeQuery.Match(name)) {
            name = beforeQuery.Group1();
            result.logLines.push_back(kQueryRule + name);
        }
        name = UnescapeUrl(name);
    }
    const std::size_t commentLength = Utf16Length(source.comment);
    if (name.size() > kLongName && commentLength > 0 && commentLength < kShortComment) {
        name = source.comment;
        fromOutside = false;
    }
    if (commentLength > 0 && source.useComment) {
        name = UnescapeUrl(source.comment);
        fromOutside = false;
    }
    result.logLines.push_back("UNESCAPE: " + UnescapeUrl(source.url));
    name = SanitizeFileName(name);
    if (fromOutside && !name.empty() && name.front() == '.') name.front() = '_';
    result.name = name.empty() ? "outfile" : name;
    return result;
}
