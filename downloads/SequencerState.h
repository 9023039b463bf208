#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "downloads/DownloadJob.h"

// The sequencer's states and what it remembers of a download's data
// requests. GUI thread only.

// Sequencer states (values of seqState).
enum : std::int32_t {
    SEQ_IDLE = -1,
    SEQ_STEP1 = 0,        // load the job into the worker
    SEQ_STEP2 = 1,        // post the header request
    SEQ_STEP3 = 3,        // finish
    SEQ_WATCH_DATA = 4,   // name the output, watch the data, resume
    SEQ_WAIT_HEADER = 5,  // wait for the header request's end
    SEQ_WAIT_DATA = 6,    // wait for the first data request
    SEQ_RETRY_WAIT = 7,   // a failed try waits for the next one
};

// What the sequencer remembers about the data requests of the current
// download, so that a status or count left from the header request or from
// an earlier request is never taken for that of the request it waits for.
struct DataWatch {
    std::int32_t posted = 0;      // the data command last posted; 0 (STEP_NONE) while none
    std::uint64_t startByte = 0;  // lastByte at which that request began
    std::chrono::steady_clock::time_point postedAt{};  // when that request was posted
    int idleRequests = 0;         // data requests in a row without progress (MadeProgress)
    bool stopping = false;        // the request was aborted to cut an over-long body
    bool bodyWhole = false;       // the partial file held the whole body already: nothing is fetched
};

// Data requests in a row without progress after which a download fails.
constexpr int kMaxIdleRequests = 10;
