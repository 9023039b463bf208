#include "storage/FileName.h"

#include <string_view>

namespace {

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest prefix of `text` of at most `limit` bytes that ends on a
// character boundary. Bytes that are not UTF-8 count as characters of
// their own.
std::string CutAtCharacter(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // Step back over the continuation bytes of a character cut in two.
    std::size_t back = 0;
    while (end > 0 && back < 3 && IsContinuationByte(text[end])) {
        --end;
        ++back;
    }
    if (back == 3 && IsContinuationByte(text[end])) end = limit;  // not UTF-8 here
    return text.substr(0, end);
}

}  // namespace

TNameParts SplitExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    std::size_t start = dot;
    static constexpr std::string_view kTar = ".tar";
    if (start >= kTar.size() + 1 && std::string_view(name).substr(start - kTar.size(), kTar.size()) == kTar) {
        start -= kTar.size();
    }
    return {name.substr(0, start), name.substr(start)};
}

std::string FitName(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    const TNameParts parts = SplitExtension(name);
    if (parts.extension.size() >= limit) return CutAtCharacter(name, limit);
    return CutAtCharacter(parts.stem, limit - parts.extension.size()) + parts.extension;
}

std::string NumberedName(const std::string& name, unsigned n, std::size_t limit) {
    const TNameParts parts = SplitExtension(name);
    const std::string number = " (" + std::to_string(n) + ")";
    // An extension too long to keep beside the number is dropped.
    const std::string suffix = number.size() + parts.extension.size() < limit ? number + parts.extension : number;
    if (suffix.size() >= limit) return suffix.substr(0, limit);
    return CutAtCharacter(parts.stem, limit - suffix.size()) + suffix;
}
