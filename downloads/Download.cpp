#include "downloads/Download.h"

#include "storage/PartialFile.h"
#include "worker/UThreadCurl.h"

void TDownload::Started() {
    cancelPending = false;
    cancelled = false;
    finishWrote = false;
    keptBodyPath.clear();
    failure = TFailureFacts{};
    meter_.Reset();
}

TDownloadCounters TDownload::Counters(const TThreadCurl& w) const {
    TDownloadCounters c;
    c.contentLength = w.contentLength.load();
    c.lastByte = w.lastByte.load();
    // Before the first data request lastByte counts header text, not body.
    c.bodyBytes = dataWatch.posted != STEP_NONE ? c.lastByte : 0;
    c.httpCode = w.httpCode.load();
    c.lastResult = w.lastResult.load();
    return c;
}

double TDownload::SampleSpeed(std::int64_t nowMs, std::uint64_t bodyBytes) {
    meter_.Add(nowMs, bodyBytes);
    return meter_.BytesPerSecond();
}
