#pragma once
#include <cstdint>
#include <vector>

// How a global speed limit is shared by the transfers running at once, in
// bytes per second (0 everywhere: no limit).
//
// `own` holds each transfer's own limit (0: none). Without a global limit
// each transfer gets its own. With one, the global limit is split evenly,
// and a transfer whose own limit is below its even share keeps only that,
// its unused share going to the others; the shares then add up to the
// global limit (or to less, when every transfer's own limit is lower). No
// transfer of a limited set gets 0, which libcurl would take for "none".
std::vector<std::uint64_t> ShareSpeedLimit(std::uint64_t global, const std::vector<std::uint64_t>& own);
