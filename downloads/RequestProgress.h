#pragma once
#include <chrono>
#include <cstdint>

// When a data request counts as one that moved its download on. A request
// that adds no byte never does. One that ran for the whole low-speed window
// must also have brought minBytesPerSecond over its run: otherwise a server
// that trickles a few bytes a minute would keep a download (and the queue
// behind it) going for ever.
struct TProgressRule {
    std::uint64_t minBytesPerSecond;
    std::chrono::milliseconds window;
};

// `from` and `to`: the body bytes counted when the request was posted and
// when it ended (`to` below `from` when the server sent the body again from
// byte 0). `lasted`: from the post to the end.
bool MadeProgress(std::uint64_t from, std::uint64_t to, std::chrono::milliseconds lasted, const TProgressRule& rule);
