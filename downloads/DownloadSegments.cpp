#include <algorithm>
#include <chrono>
#include <string>

#include "downloads/Download.h"
#include "downloads/RangeJournal.h"
#include "downloads/SegmentRun.h"
#include "worker/Redirects.h"
#include "worker/UThreadCurl.h"

// The steps of a download whose body is fetched over several connections:
// when its first data request shows that the server can serve ranges, and
// what follows once the segments have run (the finish, the first
// connection alone, a start from byte 0, a failure).

void TDownload::ConsiderSegments(TTransferRecord& w) {
    const int cap = maxConnections ? std::clamp(*maxConnections, 1, TConnectionGrowth::kMostConnections) : 1;
    // A body resumed from ranges on disk goes on in segments even over one
    // connection: only the missing ranges are fetched.
    const bool resumed = !resumeRanges_.Empty();
    if ((cap <= 1 && !resumed) || segmentsDecided_ || dataWatch.posted == STEP_NONE) return;
    // After the pass's log drain has the response's header lines, so that
    // the line saying why follows them; and once its body began to land.
    if (bodyHeadersDrained != BODY_HEADERS_IN || w.lastByte.load() <= dataWatch.startByte) {
        WantSegmentsLook(w);
        return;
    }
    const std::uint64_t length = w.contentLength.load();
    const std::uint64_t got = w.lastByte.load();
    const std::uint64_t smallest = SmallestSegmentBytes();
    std::string why;
    if (length == 0) {
        why = "the server announced no length";
    } else if (w.httpCode.load() != 206 || w.refused.load() != REFUSED_NONE) {
        why = "the server does not honour ranges";
    } else if (w.contentEncoded.load() != 0) {
        why = "the body is encoded (Content-Encoding)";
    } else if (w.Validator().empty()) {
        // Without a version no answer of a segment could be told from one
        // of a file changed meanwhile.
        why = "the server names no version of the file";
    } else if (!resumed && length - got < 2 * smallest) {
        why = "less than " + std::to_string(2 * smallest) + " bytes left";
    }
    segmentsDecided_ = true;
    if (!why.empty()) {
        Log("segments: " + why + ", one connection");
        return;
    }
    TSegmentStart start;
    const std::string last = w.LastUrl();
    start.url = last.empty() ? job.url : last;
    // The job's referer and cookie go to the origin the job named only.
    if (TRedirectChain(job.url).AtJobOrigin(start.url)) {
        start.referer = job.referer;
        start.cookie = job.cookie;
    }
    start.length = length;
    start.validator = w.Validator();
    start.fd = w.outputFd();
    start.journal = journal_;
    start.digest = bodyDigest_;
    start.cap = cap;
    start.minSegment = smallest;
    start.logTag = id;
    start.settings = w.settings;
    start.settings.onCommandTaken = nullptr;
    start.onDisk = resumeRanges_;
    journal_->BeginSegments(resumeRanges_);
    segments_ = std::make_unique<TSegmentRun>(w, std::move(start), [this](const std::string& line) { Log(line); });
    // Its growth measures from the next pass on, not from the next tick.
    if (cap > 1) worker_->WakeAt(w, SteadyMsFromNow(TConnectionGrowth::kLookMs));
}

void TDownload::WantSegmentsLook(TTransferRecord& w) {
    const int cap = maxConnections ? *maxConnections : 1;
    if (cap <= 1 || segmentsDecided_ || dataWatch.posted == STEP_NONE) return;
    // A first request that stalls before its body waits for the tick.
    if (Now() - dataWatch.postedAt > std::chrono::seconds(10)) return;
    // The decision, and the growth after it, wait for no tick.
    worker_->WakeAt(w, SteadyMsFromNow(TConnectionGrowth::kLookMs));
}

bool TDownload::DropResumedRanges(TTransferRecord& w) {
    if (segmentsDecided_ || resumeRanges_.Empty() || w.segmentEnd.load() == 0) return false;
    // The first range was not answered as a segment: the map is let go and
    // the download goes on as one connection from the bytes it has from 0.
    w.segmentEnd.store(0);
    w.rangeEnd.store(w.contentLength.load());
    resumeRanges_.Clear();
    segmentsDecided_ = true;
    Log("segments: the server does not honour ranges, one connection");
    return true;
}

bool TDownload::SegmentStep(TTransferRecord& w) {
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
    switch (segments_->Step(*worker_, nowMs)) {
        case TSegmentRun::Verdict::Going:
            break;
        case TSegmentRun::Verdict::Done:
            // Every connection has ended: the body is whole on disk.
            w.lastByte.store(w.contentLength.load());
            segments_.reset();
            seqState = SEQ_STEP3;
            break;
        case TSegmentRun::Verdict::OneConnection:
            // The first connection goes on (or resumes) as a download alone;
            // the bytes of the others are fetched again in its stride.
            journal_->EndSegments();
            segments_.reset();
            break;
        case TSegmentRun::Verdict::Restart:
            journal_->EndSegments();
            segments_.reset();
            w.segmentEnd.store(0);
            w.segmentStop.store(false);
            w.refused.store(REFUSED_NONE);
            Log("STEP_DOWNLOAD_DATA_FIRST");
            dataWatch.posted = STEP_DOWNLOAD_DATA_FIRST;
            dataWatch.startByte = 0;
            dataWatch.idleRequests = 0;
            dataWatch.postedAt = Now();
            worker_->Post(w, STEP_DOWNLOAD_DATA_FIRST);
            break;
        case TSegmentRun::Verdict::Failed:
            if (segments_->writeError() != 0) w.writeError.store(segments_->writeError());
            if (segments_->noProgress()) failure.noProgress = true;
            w.failed.store(1);
            segments_.reset();
            seqState = SEQ_STEP3;
            break;
    }
    return true;
}
