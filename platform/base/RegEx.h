#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A Perl-compatible regular expression over PCRE2 (8-bit, UTF mode),
// compiled once and matched many times. Subjects that are not valid UTF-8
// never crash or throw: each byte that is not part of a valid sequence is
// matched as one character outside ASCII (so "." and "[^a-z]" take it) and
// comes back as the same byte in Group1() and in ReplaceAll's result.
// Not thread-safe: one object per thread.
class TPerlRegEx {
public:
    struct Options {
        bool caseless = false;
        bool newlineAny = false;  // "." matches no CR, LF or other line break
    };

    TPerlRegEx(std::string_view pattern, Options options);
    ~TPerlRegEx();
    TPerlRegEx(const TPerlRegEx&) = delete;
    TPerlRegEx& operator=(const TPerlRegEx&) = delete;

    bool valid() const;

    // Unanchored search of `subject`. True on a match; Group1() then gives
    // the first capture group of the leftmost match (empty when it did not
    // take part).
    bool Match(std::string_view subject);
    std::string Group1() const { return group1_; }

    // Every match of the pattern in `subject` replaced by `replacement`
    // (taken literally).
    std::string ReplaceAll(std::string_view subject, std::string_view replacement);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string group1_;
};
