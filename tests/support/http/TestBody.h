#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

// The deterministic body that the test HTTP server serves: byte i of every
// pattern body is Byte(i), pseudo-random with a prime period of about
// 1 MiB, so a byte stored at the wrong offset is caught.
struct TestBody {
    static constexpr std::uint64_t kPeriod = 1048573;  // prime
    static constexpr std::size_t kMaxSpan = 1 << 20;

    static unsigned char Byte(std::uint64_t i);
    // Pointer to n (at most kMaxSpan) consecutive body bytes from position i.
    static const unsigned char* Span(std::uint64_t i, std::size_t n);
    // Position (relative to data) of the first byte of data[0..n) that
    // differs from the body taken from `offset`; nullopt when all match.
    static std::optional<std::uint64_t> FirstMismatch(const unsigned char* data, std::uint64_t n,
                                                      std::uint64_t offset = 0);
};
