/*
 * Fills a table of pseudo-random bytes once, on first use, and serves lookups from it by taking
 * positions modulo the period. The mismatch search walks the data in spans and compares them with
 * the table.
 */
#include "http/TestBody.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Initialisation of a local static is thread-safe, so several connection threads may make the
// first call together.
const std::vector<unsigned char>& Table() {
    // One period plus kMaxSpan, so that any span is contiguous.
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(TestBody::kPeriod + TestBody::kMaxSpan);
        // Must not be zero: shifts and xors of zero give zero forever. A fixed start yields the
        // same bytes in each process.
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::size_t j = 0; j < TestBody::kPeriod; ++j) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            t[j] = static_cast<unsigned char>(x >> 24);
        }
        std::copy_n(t.begin(), TestBody::kMaxSpan, t.begin() + TestBody::kPeriod);
        return t;
    }();
    return table;
}

}  // namespace

unsigned char TestBody::Byte(std::uint64_t i) {
    return Table()[i % kPeriod];
}

const unsigned char* TestBody::Span(std::uint64_t i, std::size_t n) {
    (void)n;
    return Table().data() + i % kPeriod;
}

std::optional<std::uint64_t> TestBody::FirstMismatch(const unsigned char* data, std::uint64_t n,
                                                     std::uint64_t offset) {
    for (std::uint64_t done = 0; done < n;) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kMaxSpan));
        const unsigned char* expected = Span(offset + done, chunk);
        if (std::memcmp(data + done, expected, chunk) != 0) {
            // memcmp tells only that the chunk differs, so the position is searched byte by byte.
            for (std::size_t k = 0; k < chunk; ++k) {
                if (data[done + k] != expected[k]) return done + k;
            }
        }
        done += chunk;
    }
    return std::nullopt;
}
