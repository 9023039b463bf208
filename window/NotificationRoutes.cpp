/*
 * Keeps a first-in, first-out table from notification ids to download ids, searched from the
 * front, in which a notification id stands at most once.
 */
#include "window/NotificationRoutes.h"

#include <algorithm>

namespace {

template <typename Routes>
auto Place(Routes& routes, std::uint32_t notificationId) {
    return std::find_if(routes.begin(), routes.end(),
                        [&](const auto& route) { return route.first == notificationId; });
}

}  // namespace

void TNotificationRoutes::Add(std::uint32_t notificationId, std::uint64_t downloadId) {
    // Erasing before appending keeps ids unique and moves a reused one to the back, so it is
    // dropped last.
    Forget(notificationId);
    routes_.emplace_back(notificationId, downloadId);
    while (routes_.size() > kMaxRoutes) routes_.pop_front();
}

std::optional<std::uint64_t> TNotificationRoutes::Find(std::uint32_t notificationId) const {
    const auto at = Place(routes_, notificationId);
    if (at == routes_.end()) return std::nullopt;
    return at->second;
}

void TNotificationRoutes::Forget(std::uint32_t notificationId) {
    const auto at = Place(routes_, notificationId);
    if (at != routes_.end()) routes_.erase(at);
}
