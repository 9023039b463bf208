#pragma once
#include <atomic>
#include <cstddef>
#include <string>

// Blocking socket helpers of the test server that give up once `stop` is
// set (each wait is cut into short polls).

// Sends all n bytes; false when the peer is gone or the server stops.
bool SendAll(int fd, const void* data, std::size_t n, const std::atomic<bool>& stop);

// Reads up to the empty line that ends a request head (at most 64 KiB);
// false when the peer closed first, the head is too long or the server stops.
bool ReadRequestHead(int fd, std::string* head, const std::atomic<bool>& stop);

// Waits until the peer closes its side, the server stops or timeoutMs passes
// (timeoutMs < 0: no time limit). Received bytes are discarded.
void WaitForPeerClose(int fd, const std::atomic<bool>& stop, int timeoutMs);
