#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A half-open byte range [first, end) of a body.
struct TByteRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint64_t size() const { return end - first; }
    bool operator==(const TByteRange&) const = default;
};

// A set of byte ranges of one body, kept sorted and merged: the bytes known
// to be on disk of a download fetched in segments. Adding a range that
// touches or overlaps others joins them, so two connections that wrote the
// same bytes count them once.
class TRangeSet {
public:
    TRangeSet() = default;
    explicit TRangeSet(std::vector<TByteRange> ranges);

    // Adds [first, end); an empty range adds nothing.
    void Add(std::uint64_t first, std::uint64_t end);
    void Add(const TByteRange& range) { Add(range.first, range.end); }
    void Clear() { ranges_.clear(); }

    bool Empty() const { return ranges_.empty(); }
    const std::vector<TByteRange>& Ranges() const { return ranges_; }
    // The bytes the set holds.
    std::uint64_t Bytes() const;
    // Where the range that starts at byte 0 ends; 0 when none does.
    std::uint64_t PrefixEnd() const;
    // True when every byte of [first, end) is in the set.
    bool Holds(std::uint64_t first, std::uint64_t end) const;
    // The ranges of [0, length) that the set does not hold, in order.
    std::vector<TByteRange> Missing(std::uint64_t length) const;

    // "F-E F-E ..." (decimal, each range half-open); empty for an empty set.
    std::string Format() const;
    // Reads Format's text back: nullopt when it does not parse, when the
    // ranges are not sorted, apart and non-empty, or when one ends past
    // `length`.
    static std::optional<TRangeSet> Parse(const std::string& text, std::uint64_t length);

private:
    std::vector<TByteRange> ranges_;
};
