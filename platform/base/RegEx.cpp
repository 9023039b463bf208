#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/RegEx.h"

#include <pcre2.h>

namespace {

// Bytes that are not part of valid UTF-8 are matched as code points of
// their own, U+10FF80 to U+10FFFF (private use), and turned back into the
// original byte in every result. So "[^a-z]" matches such a byte, "." and
// "[^\s]" take it, and a group or a replacement keeps the subject's bytes.
constexpr char32_t kEscapeBase = 0x10FF00;

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there
// does not start one (PCRE2's rules: no overlongs, surrogates or values
// above U+10FFFF).
std::size_t ValidSequenceLength(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

bool IsValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = ValidSequenceLength(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string EscapeInvalid(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = ValidSequenceLength(s, i);
        if (len != 0) {
            out.append(s.substr(i, len));
            i += len;
            continue;
        }
        const char32_t cp = kEscapeBase + static_cast<unsigned char>(s[i]);
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
        ++i;
    }
    return out;
}

// Reverses EscapeInvalid: U+10FF80..U+10FFFF (F4 8F BE/BF xx) back to bytes.
std::string UnescapeInvalid(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0xF4 && i + 3 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x8F) {
            const auto c2 = static_cast<unsigned char>(s[i + 2]);
            const auto c3 = static_cast<unsigned char>(s[i + 3]);
            if ((c2 == 0xBE || c2 == 0xBF) && (c3 & 0xC0) == 0x80) {
                out += static_cast<char>(((c2 & 0x01) << 6) | (c3 & 0x3F) | 0x80);
                i += 3;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

struct TPerlRegEx::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_data* match = nullptr;
    ~Impl() {
        if (match) pcre2_match_data_free(match);
        if (code) pcre2_code_free(code);
    }
};

TPerlRegEx::TPerlRegEx(std::string_view pattern, Options options) : impl_(std::make_unique<Impl>()) {
    // MATCH_INVALID_UTF: invalid UTF-8 in a subject is skipped over instead
    // of failing the whole match.
    uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (options.caseless) flags |= PCRE2_CASELESS;
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    if (options.newlineAny) pcre2_set_newline(ctx, PCRE2_NEWLINE_ANY);
    int err = 0;
    PCRE2_SIZE offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &err,
                                &offset, ctx);
    pcre2_compile_context_free(ctx);
    if (impl_->code) impl_->match = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
}

TPerlRegEx::~TPerlRegEx() = default;

bool TPerlRegEx::valid() const {
    return impl_->code && impl_->match;
}

bool TPerlRegEx::Match(std::string_view subject) {
    group1_.clear();
    if (!valid()) return false;
    const bool escaped = !IsValidUtf8(subject);
    const std::string escapedSubject = escaped ? EscapeInvalid(subject) : std::string();
    if (escaped) subject = escapedSubject;
    // PCRE2 refuses a null subject pointer even with length 0.
    const char* text = subject.data() ? subject.data() : "";
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text), subject.size(), 0, 0, impl_->match,
                         nullptr);
    if (rc < 0) return false;
    if (rc >= 2) {
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(impl_->match);
        if (ov[2] != PCRE2_UNSET && ov[3] >= ov[2]) group1_.assign(text + ov[2], ov[3] - ov[2]);
        if (escaped) group1_ = UnescapeInvalid(group1_);
    }
    return true;
}

std::string TPerlRegEx::ReplaceAll(std::string_view subject, std::string_view replacement) {
    if (!valid()) return std::string(subject);
    if (!IsValidUtf8(subject) || !IsValidUtf8(replacement)) {
        return UnescapeInvalid(ReplaceAll(EscapeInvalid(subject), EscapeInvalid(replacement)));
    }
    if (!subject.data()) subject = "";
    std::string out(subject.size() * 2 + 64, '\0');
    for (;;) {
        PCRE2_SIZE outLen = out.size();
        int rc = pcre2_substitute(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                  PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL |
                                      PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                                  impl_->match, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                  replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
        if (rc == PCRE2_ERROR_NOMEMORY) {
            out.resize(outLen);
            continue;
        }
        if (rc < 0) return std::string(subject);
        out.resize(outLen);
        return out;
    }
}
