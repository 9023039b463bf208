/*
 * Counts held connections per host in one map; Take creates a host's entry at need, and Give
 * erases it once its count reaches zero.
 */
#include "segments/HostBudget.h"

bool THostBudget::Take(const std::string& host) {
    int& n = held_[host];
    if (n >= kMostPerHost) return false;
    ++n;
    return true;
}

void THostBudget::Give(const std::string& host) {
    auto it = held_.find(host);
    if (it == held_.end()) return;
    if (--it->second <= 0) held_.erase(it);
}

int THostBudget::Held(const std::string& host) const {
    auto it = held_.find(host);
    return it == held_.end() ? 0 : it->second;
}
