// RunTransfer: one libcurl request of the worker, and its progress callback.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "worker/BackgroundSync.h"
#include "worker/CurlEasy.h"
#include "worker/HeaderCallback.h"
#include "worker/LogQueue.h"
#include "worker/Perform.h"
#include "worker/Redirects.h"
#include "worker/ResponseFacts.h"
#include "worker/UThreadCurl.h"
#include "worker/WriteCallback.h"

namespace {
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.7.8) Gecko/20050511 Firefox/1.0.4";
}

constexpr long kReceiveBufferBytes = 512L * 1024;
// Received bytes wait at most about this long to be written and counted
// (the progress callback comes every few milliseconds while bytes flow).
constexpr std::chrono::milliseconds kPendingAge{100};

// Called at least every 100 ms while a request runs (PerformRequest); a
// non-zero result aborts the request.
int ProgressCallback(void* record, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& worker = *static_cast<TThreadCurl*>(record);
    // A body that stalls after some bytes still gets them counted and on
    // disk in time.
    if (!worker.pending_.empty() && std::chrono::steady_clock::now() - worker.request_.pendingSince >= kPendingAge) {
        worker.FlushPending();
    }
    if (!worker.request_.headerOnly) worker.SyncIfDue(false);
    return worker.AbortRequested() ? 1 : 0;
}

namespace {
struct TSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
}  // namespace

int TThreadCurl::RunTransfer(std::int32_t headerOnly) {
    status.store(CURL_STARTED);
    request_ = TRequestState{};
    request_.headerOnly = headerOnly > 0;
    request_.runningAtStart = running.load() != 0;
    auto finish = [this](int rc) {
        // A header block cut off by the end of the request still gets its count.
        request_.headerLog.Flush();
        // Also a data request that ended before any header came: the
        // naming need not wait for more.
        if (!request_.headerOnly) bodyHeadersIn.store(1, std::memory_order_release);
        lastResult.store(rc, std::memory_order_relaxed);
        // Release: every write of this request is visible to a GUI that
        // reads CURL_TERMINATED with acquire.
        status.store(CURL_TERMINATED, std::memory_order_release);
        return rc;
    };
    if (followRedirects.load() == 0) return finish(RunHop(url, true, headerOnly, true));

    // Every request starts again from the job's URL.
    TRedirectChain chain(url);
    for (;;) {
        const std::string hop = chain.current();
        const int rc = RunHop(hop, chain.AtJobOrigin(hop), headerOnly, chain.hops() == 0);
        if (rc != CURLE_OK || !PassingRedirect()) return finish(rc);
        if (request_.location.empty()) {
            // A 3xx without a Location cannot be followed: it is the final status.
            failed.store(1);
            return finish(rc);
        }
        switch (chain.Next(request_.location)) {
        case TRedirectChain::Verdict::Follow:
            LogLine("Redirect: " + request_.location);
            SetLastUrl(request_.location);
            continue;
        case TRedirectChain::Verdict::TooMany: LogLine("ERROR: too many redirects"); break;
        case TRedirectChain::Verdict::Downgrade: LogLine("ERROR: redirect from HTTPS to HTTP refused"); break;
        case TRedirectChain::Verdict::BadScheme: LogLine("ERROR: redirect to a scheme other than HTTP(S) refused"); break;
        }
        failed.store(1);
        return finish(rc);
    }
}

int TThreadCurl::RunHop(const std::string& hopUrl, bool credentials, std::int32_t headerOnly, bool firstHop) {
    request_.location.clear();
    TCurlEasy easy(settings.easyInit());
    if (!easy) {
        LogLine("Err: curl_easy_init failed, no request made");
        return 0;
    }
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, hopUrl.c_str());
    // Only http and https, whatever the URL says; a URL without a scheme is
    // http:// (libcurl would guess ftp:// for a host named "ftp.*").
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kHttpSchemes);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kHttpSchemes);
    curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "http");
    // The job's referer and cookie are for the origin it named only.
    if (credentials && !referer.empty()) curl_easy_setopt(h, CURLOPT_REFERER, referer.c_str());
    if (credentials && !cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());
    if (failed.load() != 0) return 0;

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    if (headerOnly > 0) {
        curl_easy_setopt(h, CURLOPT_HEADER, 1L);
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    }

    const std::uint64_t from = lastByte.load();
    const std::uint64_t to = rangeEnd.load();
    std::string range;
    std::unique_ptr<curl_slist, TSlistFree> extraHeaders;
    if (to > from) {
        char text[48];
        std::snprintf(text, sizeof text, "%" PRIu64 "-%" PRIu64, from, to);
        range = text;
        if (firstHop) LogLine("Autorange: " + range);
        curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
        writeOffset.store(from);
        request_.rangeAsked = headerOnly <= 0;
        request_.askedFrom = from;
        // A resume names the version of the bytes it keeps: a server that
        // has another one sends the whole body instead of a tail of it.
        const std::string ifRange = IfRangeValue(Validator());
        if (request_.rangeAsked && from != 0 && !ifRange.empty()) {
            extraHeaders.reset(curl_slist_append(nullptr, ("If-Range: " + ifRange).c_str()));
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, extraHeaders.get());
        }
    } else if (to != 0 && from != 0) {
        LogLine("nothing to do");
        return 0;
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    if (!settings.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());

    // Worker thread: no signals for time-outs; a stop aborts through the
    // progress callback; a dead or stalled peer ends with a time-out error.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTimeSeconds);
    // Large reads: a 2 GiB body takes 4096 receive calls and callbacks
    // instead of 131072 with the 16 KiB default.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

    // Syncs of a data request run beside it; the last one ends with it.
    if (headerOnly <= 0 && outputFd_ >= 0 && onSynced_) {
        backgroundSync_ = std::make_unique<TBackgroundSync>([this](std::uint64_t offset) { SyncTo(offset); });
    }
    request_.buffered = headerOnly <= 0;
    const CURLcode rc = PerformRequest(h);
    // Written before the request's end is published: the file is whole up to lastByte.
    FlushPending();
    request_.buffered = false;
    backgroundSync_.reset();
    if (rc != CURLE_OK) LogLine(std::string("Err: ") + curl_easy_strerror(rc));
    // A request that ended short leaves what it stored on disk for the
    // resume, also one in a later process.
    const std::uint64_t length = contentLength.load();
    if (headerOnly <= 0 && !PassingRedirect() && (length == 0 ? rc != CURLE_OK : lastByte.load() < length)) SyncIfDue(true);
    char* location = nullptr;
    // libcurl resolves a relative Location against the hop's URL.
    if (rc == CURLE_OK && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        request_.location = location;
    return rc;
}
