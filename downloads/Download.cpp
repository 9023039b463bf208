#include "downloads/Download.h"

#include "downloads/OutputName.h"
#include "storage/PartialFile.h"
#include "worker/TransferRecord.h"
#include "worker/UThreadCurl.h"

TDownload::TDownload() = default;

TDownload::~TDownload() {
    // A request still in the worker's hands (a worker that did not leave
    // within its bound at the close) may write into the record yet: it is
    // left to the process's end rather than freed under the worker.
    if (record_ && (record_->command.load() != STEP_NONE || record_->status.load() == CURL_STARTED ||
                    record_->status.load() == CURL_RECEIVING))
        static_cast<void>(record_.release());
}

TTransferRecord& TDownload::Record() {
    if (!record_) {
        record_ = std::make_unique<TTransferRecord>();
        if (recordSettings) record_->settings = *recordSettings;
    }
    return *record_;
}

void TDownload::Started() {
    cancelPending = false;
    cancelled = false;
    finishWrote = false;
    keptBodyPath.clear();
    failure = TFailureFacts{};
    meter_.Reset();
}

TDownloadCounters TDownload::Counters() const {
    TDownloadCounters c;
    if (!record_) return c;
    const TTransferRecord& w = *record_;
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

void TDownload::DeriveName() {
    NameSource source;
    source.url = job.url;
    // The worker may store a new name while a data request runs.
    const TTransferRecord& record = Record();
    source.dispositionName = record.DispositionName();
    source.lastUrl = record.LastUrl();
    source.comment = job.comment;
    source.useComment = job.useComment;
    const DerivedName derived = DeriveFileName(source);
    for (const std::string& line : derived.logLines) Log(line);
    job.name = derived.name;
    job.nameGiven = false;
    if (hooks.named) hooks.named(job.name);
}
