// One request of a transfer record in the loop: its hops, the options of
// each easy transfer, and its end.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "worker/HeaderCallback.h"
#include "worker/LogQueue.h"
#include "worker/RecvSpeed.h"
#include "worker/Redirects.h"
#include "worker/ResponseFacts.h"
#include "worker/TransferLoop.h"
#include "worker/TransferRecord.h"
#include "worker/WriteCallback.h"

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.7.8) Gecko/20050511 Firefox/1.0.4";

constexpr long kReceiveBufferBytes = 512L * 1024;

// Easy handles the loop keeps for later requests.
constexpr int kIdleHandles = 16;

// How long the loop's multi handle keeps a loaded CA store: a day, so the
// store is read once however many connections are made.
constexpr long kCaCacheSeconds = 24L * 60 * 60;

// Called while a request runs; a non-zero result aborts it.
int ProgressCallback(void* record, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<TTransferRecord*>(record);
    transfer.KeepUp();
    return transfer.AbortRequested() || transfer.SegmentDone() ? 1 : 0;
}

bool IsRequestCommand(std::int32_t cmd) {
    return cmd == STEP_DOWNLOAD_HEADER || cmd == STEP_DOWNLOAD_DATA_FIRST || cmd == STEP_DOWNLOAD_DATA;
}

}  // namespace

void TTransferLoop::Begin(TTransferRecord& record, std::int32_t posted) {
    if (!IsRequestCommand(posted)) return;
    if (record.settings.onCommandTaken) record.settings.onCommandTaken(posted);
    record.step.store(posted);
    if (posted == STEP_DOWNLOAD_DATA_FIRST) {
        record.lastByte.store(0);
        record.writeOffset.store(0);
        record.sync = TTransferRecord::TSyncState{0, std::chrono::steady_clock::now()};
    }
    record.status.store(CURL_STARTED);
    record.request = TTransferRecord::TRequestState{};
    record.request.headerOnly = posted == STEP_DOWNLOAD_HEADER;
    // Every request starts again from the job's URL.
    if (record.followRedirects.load() != 0) record.request.chain.emplace(record.url);
    StartHop(record);
}

void TTransferLoop::StartHop(TTransferRecord& record) {
    auto& chain = record.request.chain;
    const std::string hop = chain ? chain->current() : record.url;
    const bool credentials = chain ? chain->AtJobOrigin(hop) : true;
    const int early = ConfigureHop(record, hop, credentials, !chain || chain->hops() == 0);
    if (early >= 0) return HopEnded(record, early);
    record.request.buffered = !record.request.headerOnly;
    // Syncs of a data request run beside it; the last one ends with it.
    if (!record.request.headerOnly) record.BeginBackgroundSync(syncThread_);
    if (!multi_ || curl_multi_add_handle(multi_.get(), record.easy.get()) != CURLM_OK) {
        curl_easy_setopt(record.easy.get(), CURLOPT_SHARE, nullptr);
        return HopPerformed(record, CURLE_OUT_OF_MEMORY);
    }
    running_.push_back(&record);
}

int TTransferLoop::ConfigureHop(TTransferRecord& record, const std::string& hopUrl, bool credentials, bool firstHop) {
    auto& request = record.request;
    request.location.clear();
    if (!record.easy && !idleEasy_.empty()) {
        record.easy = std::move(idleEasy_.back());
        idleEasy_.pop_back();
    }
    if (!record.easy) record.easy.reset(record.settings.easyInit());
    if (!record.easy) {
        LogLine(record.logTag, "Err: curl_easy_init failed, no request made");
        return 0;
    }
    CURL* h = record.easy.get();
    // The handle keeps its connections, TLS sessions and DNS entries
    // across the reset; every option is set again for this hop.
    curl_easy_reset(h);
    record.extraHeaders.reset();
    curl_easy_setopt(h, CURLOPT_PRIVATE, &record);
    curl_easy_setopt(h, CURLOPT_URL, hopUrl.c_str());
    // Only http and https, whatever the URL says; a URL without a scheme is
    // http:// (libcurl would guess ftp:// for a host named "ftp.*").
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kHttpSchemes);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kHttpSchemes);
    curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "http");
    // The job's referer and cookie are for the origin it named only.
    if (credentials && !record.referer.empty()) curl_easy_setopt(h, CURLOPT_REFERER, record.referer.c_str());
    if (credentials && !record.cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, record.cookie.c_str());
    if (record.failed.load() != 0) return 0;

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &record);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &record);
    if (request.headerOnly) {
        curl_easy_setopt(h, CURLOPT_HEADER, 1L);
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    }

    const std::uint64_t from = record.lastByte.load();
    const std::uint64_t to = record.rangeEnd.load();
    record.range.clear();
    if (to > from) {
        char text[48];
        std::snprintf(text, sizeof text, "%" PRIu64 "-%" PRIu64, from, to);
        record.range = text;
        if (firstHop) LogLine(record.logTag, "Autorange: " + record.range);
        curl_easy_setopt(h, CURLOPT_RANGE, record.range.c_str());
        record.writeOffset.store(from);
        request.rangeAsked = !request.headerOnly;
        request.askedFrom = from;
        // A resume names the version of the bytes it keeps: a server that
        // has another one sends the whole body instead of a tail of it.
        const std::string ifRange = IfRangeValue(record.Validator());
        if (request.rangeAsked && from != 0 && !ifRange.empty()) {
            record.extraHeaders.reset(curl_slist_append(nullptr, ("If-Range: " + ifRange).c_str()));
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, record.extraHeaders.get());
        }
    } else if (to != 0 && from != 0) {
        LogLine(record.logTag, "nothing to do");
        return 0;
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    if (!record.settings.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, record.settings.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, kCaCacheSeconds);
    if (share_) curl_easy_setopt(h, CURLOPT_SHARE, share_.get());

    // Worker thread: no signals for time-outs; a stop aborts through the
    // loop (or the progress callback); a dead or stalled peer ends with a
    // time-out error.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &record);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, record.settings.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, record.settings.lowSpeedBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, record.settings.lowSpeedTimeSeconds);
    // Large reads: a 2 GiB body takes 4096 receive calls and callbacks
    // instead of 131072 with the 16 KiB default.
    SetRecvSpeed(record, h, kReceiveBufferBytes);
    return -1;
}

void TTransferLoop::HopPerformed(TTransferRecord& record, CURLcode rc) {
    auto& request = record.request;
    // A segment that reached its end was ended by us: that is its clean end.
    if (request.segmentReached && (rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK)) rc = CURLE_OK;
    // Written before the request's end is published: the file is whole up to lastByte.
    record.FlushPending();
    request.buffered = false;
    record.EndBackgroundSync();
    if (rc != CURLE_OK) LogLine(record.logTag, std::string("Err: ") + curl_easy_strerror(rc));
    // A request that ended short leaves what it stored on disk for the
    // resume, also one in a later process. A segment that reached its end
    // is left to the syncs of the download's other connections and to the
    // finish: a sync here would flush every connection's bytes of the
    // shared file while the whole loop waits, at each segment's end; a
    // crash costs at most the bytes since its last sync, fetched again.
    const std::uint64_t length = record.contentLength.load();
    const bool segmentEnded = request.segmentReached && rc == CURLE_OK;
    if (!request.headerOnly && !record.PassingRedirect() && !segmentEnded &&
        (length == 0 ? rc != CURLE_OK : record.lastByte.load() < length))
        record.SyncIfDue(true);
    char* location = nullptr;
    // libcurl resolves a relative Location against the hop's URL.
    if (rc == CURLE_OK && curl_easy_getinfo(record.easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location)
        request.location = location;
    HopEnded(record, rc);
}

void TTransferLoop::HopEnded(TTransferRecord& record, int rc) {
    auto& request = record.request;
    if (!request.chain || rc != CURLE_OK || !record.PassingRedirect()) return Finish(record, rc);
    if (request.location.empty()) {
        // A 3xx without a Location cannot be followed: it is the final status.
        record.failed.store(1);
        return Finish(record, rc);
    }
    switch (request.chain->Next(request.location)) {
    case TRedirectChain::Verdict::Follow:
        LogLine(record.logTag, "Redirect: " + request.location);
        record.SetLastUrl(request.location);
        return StartHop(record);
    case TRedirectChain::Verdict::TooMany: LogLine(record.logTag, "ERROR: too many redirects"); break;
    case TRedirectChain::Verdict::Downgrade: LogLine(record.logTag, "ERROR: redirect from HTTPS to HTTP refused"); break;
    case TRedirectChain::Verdict::BadScheme: LogLine(record.logTag, "ERROR: redirect to a scheme other than HTTP(S) refused"); break;
    }
    record.failed.store(1);
    Finish(record, rc);
}

void TTransferLoop::Finish(TTransferRecord& record, int rc) {
    auto& request = record.request;
    // A header block cut off by the end of the request still gets its count.
    request.headerLog.Flush(record.logTag);
    // A data request that ended before its headers came: the naming need
    // not wait for this request, but the next one may bring them.
    if (!request.headerOnly && record.bodyHeadersIn.load(std::memory_order_relaxed) != BODY_HEADERS_IN)
        record.bodyHeadersIn.store(BODY_HEADERS_ENDED, std::memory_order_release);
    record.lastResult.store(rc, std::memory_order_relaxed);
    // The handle (out of the multi by now) serves the next request of any
    // record; a few are kept, as many as transfers commonly run at once.
    if (record.easy && idleEasy_.size() < static_cast<std::size_t>(kIdleHandles))
        idleEasy_.push_back(std::move(record.easy));
    // Release: every write of this request is visible to a GUI that reads
    // CURL_TERMINATED with acquire.
    record.status.store(CURL_TERMINATED, std::memory_order_release);
    // Its owner may free the record as soon as it reads STEP_NONE: the event
    // is held apart for the signal after it.
    const std::shared_ptr<TEventFd> ended = record.RequestEndedShare();
    // Release: the GUI that reads STEP_NONE sees the whole request. The
    // record's last touch.
    record.command.store(STEP_NONE, std::memory_order_release);
    ended->Signal();
    anyRequestEnded_.Signal();
}
