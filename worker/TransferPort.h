#pragma once
#include <cstdint>

class TEventFd;
class TTransferRecord;

// How a thread outside the worker (the GUI, a test) hands requests of a
// transfer record to the worker loop and learns that they ended. The loop
// runs every posted record's request at once, each on its own libcurl easy
// handle.
//
// Posting. A record is idle while its `command` reads STEP_NONE (loaded
// with acquire). Only then may the poster change it (SetJob, SetOutput,
// SetValidator, followRedirects, settings) and Post a request command
// (STEP_DOWNLOAD_HEADER, STEP_DOWNLOAD_DATA_FIRST or STEP_DOWNLOAD_DATA);
// the loop wakes and takes it at once. Anything else is never taken.
//
// Results. The loop ends each request the same way: every fact of the
// request is written, then `status` becomes CURL_TERMINATED (release),
// then `command` goes back to STEP_NONE (release), then the record's
// RequestEnded() is signalled, then the port's AnyRequestEnded(). A reader
// that loads STEP_NONE or CURL_TERMINATED with acquire sees all of the
// request's facts.
//
// Lifetime. A posted record must outlive its request: it may be destroyed
// once its `command` reads STEP_NONE again after its last request (the
// loop touches it no more after that store; the signals that follow use
// events of their own), or once the worker thread has ended.
class TTransferPort {
public:
    virtual ~TTransferPort() = default;

    // Stores `cmd` in record.command (release: the record's job comes with
    // it) and wakes the loop. Only while the record is idle.
    virtual void Post(TTransferRecord& record, std::int32_t cmd) = 0;

    // Aborts the record's running request (and any later one until its next
    // SetJob) within a fraction of a second; every other transfer goes on.
    virtual void Cancel(TTransferRecord& record) = 0;

    // Asks for AnyRequestEnded to be signalled once the steady clock reaches
    // `steadyMs` (milliseconds since its epoch), while a request of
    // `record` runs: a pass wanted sooner than the next tick.
    virtual void WakeAt(TTransferRecord& record, std::int64_t steadyMs) = 0;

    // Signalled after any posted record's request has ended.
    virtual TEventFd& AnyRequestEnded() = 0;
};
