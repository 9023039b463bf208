#include "downloads/Download.h"

#include <ctime>
#include <vector>

#include "downloads/OutputName.h"
#include "downloads/RangeJournal.h"
#include "downloads/SegmentRun.h"
#include "storage/PartialFile.h"
#include "worker/TransferRecord.h"
#include "worker/UThreadCurl.h"

TDownload::TDownload() = default;

TDownload::~TDownload() {
    // A request still in the worker's hands (a worker that did not leave
    // within its bound at the close) may write into the record yet: it is
    // left to the process's end rather than freed under the worker. The
    // loop touches a record no more once its command is back at STEP_NONE.
    // Kept where the process can still reach it, so a leak checker does
    // not take it for a leak. GUI thread only, as every download.
    if (record_ && record_->command.load(std::memory_order_acquire) != STEP_NONE) {
        static auto* leftToTheEnd = new std::vector<std::unique_ptr<TTransferRecord>>;
        leftToTheEnd->push_back(std::move(record_));
    }
}

TTransferRecord& TDownload::Record() {
    if (!record_) {
        record_ = std::make_unique<TTransferRecord>();
        record_->logTag = id;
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
    tryNumber = 1;
    meter_.Reset();
    checksum = TDownloadChecksum{};
    checksum.given = ParseDigestText(texts.checksum);
}

TDownloadCounters TDownload::Counters() const {
    TDownloadCounters c = lastCounters_;
    if (!record_) return c;
    const TTransferRecord& w = *record_;
    c.contentLength = w.contentLength.load();
    c.lastByte = w.lastByte.load();
    // Before the first data request lastByte counts header text, not body.
    c.bodyBytes = dataWatch.posted != STEP_NONE ? c.lastByte : 0;
    c.httpCode = w.httpCode.load();
    c.lastResult = w.lastResult.load();
    // In segments, the body on disk is what every connection wrote.
    if (segments_) c.lastByte = c.bodyBytes = segments_->BytesOnDisk();
    return c;
}

int TDownload::Connections() const {
    if (segments_) return segments_->Connections();
    return Running() && dataWatch.posted != STEP_NONE ? 1 : 0;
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

void TDownload::NoteLogLine(const std::string& line) {
    ownLog_.push_back(line);
    if (ownLog_.size() > kMaxOwnLogLines) ownLog_.pop_front();
}

TFailureFacts TDownload::FailureFacts() const {
    TFailureFacts known = failure;
    if (!record_) return known;
    const TTransferRecord& w = *record_;
    const std::int32_t refused = w.refused.load();
    known.misfitBytes = known.misfitBytes || refused == REFUSED_MISFIT;
    known.lengthTooLarge = known.lengthTooLarge || refused == REFUSED_LENGTH;
    if (!known.noDiskSpace && known.fileError == 0) NoteFileError(known, w.writeError.load());
    known.httpCode = w.httpCode.load();
    known.curlResult = w.lastResult.load();
    return known;
}

void TDownload::NoteOutcome(const std::string& refusal) {
    endedAt = static_cast<std::int64_t>(std::time(nullptr));
    endWords.clear();
    endPath.clear();
    endSize = 0;
    if (cancelled) {
        outcome = Outcome::Cancelled;
        endWords = "cancelled";
    } else if (finishWrote) {
        outcome = Outcome::Finished;
        endPath = OutputPath(job);
        endSize = Counters().contentLength;
        // The file stays under its name, but it is not the file asked for.
        if (checksum.given && checksum.verdict == TDownloadChecksum::Verdict::DoesNotMatch) {
            outcome = Outcome::Failed;
            endWords = kChecksumDiffers;
        }
    } else {
        outcome = Outcome::Failed;
        // Where a whole body waits matters most to the user.
        endWords = !keptBodyPath.empty() ? "the body is kept in " + keptBodyPath
                   : !refusal.empty()    ? refusal
                                         : FailureWords(FailureFacts());
    }
}

void TDownload::ReleaseRecord() {
    if (!record_ || record_->command.load() != STEP_NONE) return;
    lastCounters_ = Counters();
    record_.reset();
}
