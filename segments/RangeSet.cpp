/*
 * Keeps a body's bytes as a sorted vector of half-open ranges that neither overlap nor touch. Add
 * upholds this by folding the ranges it meets into the new one, and Parse accepts only text that
 * already has that form. The queries rely on it: Holds looks for one single range that covers the
 * span, and Missing finds the gaps in one pass.
 */
#include "segments/RangeSet.h"

#include <algorithm>
#include <charconv>
#include <string_view>

TRangeSet::TRangeSet(std::vector<TByteRange> ranges) {
    for (const TByteRange& r : ranges) Add(r);
}

void TRangeSet::Add(std::uint64_t first, std::uint64_t end) {
    if (end <= first) return;
    // The first range that ends at or after `first` may touch the new one.
    auto it = std::lower_bound(ranges_.begin(), ranges_.end(), first,
                               [](const TByteRange& r, std::uint64_t at) { return r.end < at; });
    auto last = it;
    // Touching is enough to join: with 0-10 and 20-30 held, adding 10-20 starts at the first
    // range, takes in both and leaves 0-30.
    while (last != ranges_.end() && last->first <= end) {
        first = std::min(first, last->first);
        end = std::max(end, last->end);
        ++last;
    }
    it = ranges_.erase(it, last);
    ranges_.insert(it, TByteRange{first, end});
}

std::uint64_t TRangeSet::Bytes() const {
    std::uint64_t total = 0;
    for (const TByteRange& r : ranges_) total += r.size();
    return total;
}

std::uint64_t TRangeSet::PrefixEnd() const {
    return !ranges_.empty() && ranges_.front().first == 0 ? ranges_.front().end : 0;
}

bool TRangeSet::Holds(std::uint64_t first, std::uint64_t end) const {
    if (end <= first) return true;
    for (const TByteRange& r : ranges_) {
        if (r.first <= first && end <= r.end) return true;
    }
    return false;
}

std::vector<TByteRange> TRangeSet::Missing(std::uint64_t length) const {
    std::vector<TByteRange> out;
    std::uint64_t at = 0;
    for (const TByteRange& r : ranges_) {
        // With 10-20 and 50-120 held and a length of 100, the gaps are 0-10 and 20-50; `at` then
        // stands at 120, so no tail follows.
        if (r.first >= length) break;
        if (r.first > at) out.push_back({at, r.first});
        at = std::max(at, r.end);
    }
    if (at < length) out.push_back({at, length});
    return out;
}

std::string TRangeSet::Format() const {
    std::string text;
    for (const TByteRange& r : ranges_) {
        if (!text.empty()) text += ' ';
        text += std::to_string(r.first) + "-" + std::to_string(r.end);
    }
    return text;
}

std::optional<TRangeSet> TRangeSet::Parse(const std::string& text, std::uint64_t length) {
    TRangeSet set;
    std::string_view rest(text);
    std::uint64_t previousEnd = 0;
    bool firstRange = true;
    while (!rest.empty()) {
        if (!firstRange) {
            if (rest.front() != ' ') return std::nullopt;
            rest.remove_prefix(1);
        }
        TByteRange r;
        auto [dash, error] = std::from_chars(rest.data(), rest.data() + rest.size(), r.first);
        // from_chars takes no leading space, and no sign for an unsigned number, and reports
        // overflow as an error, so such texts end here.
        if (error != std::errc() || dash == rest.data() + rest.size() || *dash != '-') return std::nullopt;
        rest.remove_prefix(static_cast<std::size_t>(dash - rest.data()) + 1);
        auto [stop, error2] = std::from_chars(rest.data(), rest.data() + rest.size(), r.end);
        if (error2 != std::errc() || stop == rest.data()) return std::nullopt;
        rest.remove_prefix(static_cast<std::size_t>(stop - rest.data()));
        // Apart, in order and within the body: anything else is no map we wrote.
        if (r.end <= r.first || r.end > length || (!firstRange && r.first <= previousEnd)) return std::nullopt;
        // Stored directly, since the check above has proved the order that Add would otherwise
        // make; "0-5 5-9" was refused there, because Format never writes ranges that touch.
        set.ranges_.push_back(r);
        previousEnd = r.end;
        firstRange = false;
    }
    return set;
}
