#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/RegEx.h"

#include <pcre2.h>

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
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                         impl_->match, nullptr);
    if (rc < 0) return false;
    if (rc >= 2) {
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(impl_->match);
        if (ov[2] != PCRE2_UNSET && ov[3] >= ov[2]) group1_.assign(subject.data() + ov[2], ov[3] - ov[2]);
    }
    return true;
}

std::string TPerlRegEx::ReplaceAll(std::string_view subject, std::string_view replacement) {
    if (!valid()) return std::string(subject);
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
