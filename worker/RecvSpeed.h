#pragma once
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

class TTransferRecord;

// The receive rate limit of a record's requests (its maxRecvSpeed), on the
// worker thread. libcurl's own limit (CURLOPT_MAX_RECV_SPEED_LARGE) paces
// the reads; it averages over periods of a few seconds and lets the bytes
// of a burst pass at each period's start, so a budget here holds the
// transfer (a pause) whenever it is ahead of its limit.

// What a running request may still receive now.
struct TRecvBudget {
    double bytes = 0;                            // may go below 0 after a chunk larger than what was left
    std::chrono::steady_clock::time_point at{};  // when it was last filled up
    bool held = false;                           // the transfer is paused until the budget allows it again
};

// At a hop's start, on a freshly reset handle: the limit, and reads sized
// to it, a small part of a second's worth at a time.
void SetRecvSpeed(TTransferRecord& record, CURL* easy, long unlimitedBuffer);

// While the request runs (between passes of the multi loop): a limit that
// changed since it was set is applied, and a held transfer goes on once
// its budget allows. True while it stays held.
bool FollowRecvSpeed(TTransferRecord& record);

// In the write callback, for `n` body bytes: true when the transfer must
// pause (the budget is spent); the chunk then comes again once it goes on.
bool HoldForRecvSpeed(TTransferRecord& record, std::size_t n);
