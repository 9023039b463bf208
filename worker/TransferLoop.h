#pragma once
#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/EventFd.h"
#include "worker/CurlEasy.h"
#include "worker/CurlMulti.h"
#include "worker/SyncThread.h"

class TTransferRecord;

// The worker's libcurl multi loop: every running request of every record
// is one easy handle in one multi handle, and one curl_multi_poll waits on
// all of their sockets. The multi handle keeps the connections that
// servers leave open, so a download's header and data requests, and later
// downloads from the same host, go over one connection; its CA store and
// the shared TLS sessions are loaded once for the loop's life.
//
// Worker thread only, except Wakeup.
class TTransferLoop {
public:
    TTransferLoop();
    ~TTransferLoop();
    TTransferLoop(const TTransferLoop&) = delete;
    TTransferLoop& operator=(const TTransferLoop&) = delete;

    // Takes `cmd` of an idle record: runs the test hook, records the step,
    // publishes CURL_STARTED and starts the request's first hop (or ends it
    // at once when nothing is to be asked).
    void Begin(TTransferRecord& record, std::int32_t cmd);

    // One pass: drives every transfer, ends those that are done, aborts the
    // cancelled ones, then waits at most waitMs for socket activity or a
    // Wakeup.
    void Pass(int waitMs);

    // Ends every running request as aborted (the loop is stopping).
    void AbortAll();

    // True while a request of `record` runs in the loop.
    bool Running(const TTransferRecord& record) const;

    // Any thread: makes the current or next wait of Pass return at once.
    void Wakeup();

    // Signalled after any record's request has ended (after that record's
    // own RequestEnded), and when a running record's wakeAtMs has come:
    // one watch serves every download.
    TEventFd& AnyRequestEnded() { return anyRequestEnded_; }

private:
    // Starts the next hop of the record's request (a redirect chain has
    // several); ends the request when no hop is made.
    void StartHop(TTransferRecord& record);
    // Sets the easy handle up for the hop; returns the hop's result when it
    // ends before any request is made, else -1.
    int ConfigureHop(TTransferRecord& record, const std::string& hopUrl, bool credentials, bool firstHop);
    // After a hop's request ended with `rc` (detached from the multi).
    void HopPerformed(TTransferRecord& record, CURLcode rc);
    // Follows a redirect or ends the request with `rc`.
    void HopEnded(TTransferRecord& record, int rc);
    // Publishes the request's end; the record is no longer touched after.
    void Finish(TTransferRecord& record, int rc);
    // Detaches a running record's easy handle and ends its hop with `rc`.
    void Detach(TTransferRecord& record, CURLcode rc);

    // Declared first, so it outlives every request's sync lane.
    TSyncThread syncThread_;
    TCurlMulti multi_;
    TCurlShare share_;
    std::vector<TTransferRecord*> running_;  // records whose easy handle is in multi_
    // Handles of ended requests, for the next request of any record: a
    // download costs no handle of its own. Destroyed before the multi and
    // the share, which none of them names any more.
    std::vector<TCurlEasy> idleEasy_;
    TEventFd anyRequestEnded_;
};
