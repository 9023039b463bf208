#include "downloads/SpeedShare.h"

#include <algorithm>
#include <numeric>

std::vector<std::uint64_t> ShareSpeedLimit(std::uint64_t global, const std::vector<std::uint64_t>& own) {
    std::vector<std::uint64_t> shares(own);
    if (global == 0 || own.empty()) return shares;
    // Fill from the smallest own limit up: each transfer takes the smaller
    // of its own limit and an even share of what the ones before left.
    std::vector<std::size_t> order(own.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto cap = [&own](std::size_t i) { return own[i] == 0 ? UINT64_MAX : own[i]; };
    std::stable_sort(order.begin(), order.end(),
                     [&cap](std::size_t a, std::size_t b) { return cap(a) < cap(b); });
    std::uint64_t left = global;
    std::size_t unserved = order.size();
    for (std::size_t i : order) {
        const std::uint64_t even = left / unserved;
        shares[i] = std::max<std::uint64_t>(1, std::min(cap(i), even));
        left -= std::min(left, shares[i]);
        --unserved;
    }
    return shares;
}
