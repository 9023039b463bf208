#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

// Which download each notification shown with actions is about: the
// notification service's id to the download's id in its list. Bounded: a
// notification the service still shows after many newer ones is forgotten,
// and its actions then do nothing.
class TNotificationRoutes {
public:
    // Enough for every notification a desktop keeps in view, and then some.
    static constexpr std::size_t kMaxRoutes = 100;

    // `notificationId` is about `downloadId` from now on (a service that
    // reuses an id replaces the older route); the oldest route goes past
    // kMaxRoutes.
    void Add(std::uint32_t notificationId, std::uint64_t downloadId);
    // The download a notification is about, if it is known.
    std::optional<std::uint64_t> Find(std::uint32_t notificationId) const;
    // The notification was closed: its actions can no longer come.
    void Forget(std::uint32_t notificationId);
    std::size_t Size() const { return routes_.size(); }

private:
    std::deque<std::pair<std::uint32_t, std::uint64_t>> routes_;  // oldest first
};
