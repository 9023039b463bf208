#include "window/DownloadRowText.h"

#include "downloads/OutputName.h"
#include "downloads/RetryPolicy.h"
#include "downloads/SequencerState.h"
#include "worker/TransferRecord.h"
#include "window/ProgressText.h"

RowFacts ReadRowFacts(const TDownload& download) {
    RowFacts facts;
    facts.keeping = download.keeping;
    facts.outcome = download.outcome;
    facts.seqState = download.seqState;
    facts.begun = download.begun;
    facts.cancelPending = download.cancelPending;
    facts.pausePending = download.pausePending;
    facts.paused = download.paused;
    facts.idleRequests = download.dataWatch.idleRequests;
    facts.endSize = download.endSize;
    facts.nameLength = download.job.name.size();
    facts.digestKnown = !download.checksum.digests.empty();
    facts.verdict = download.checksum.verdict;
    // A waiting download has no transfer record: nothing more to read.
    if (!download.begun) return facts;
    const TDownloadCounters counters = download.Counters();
    facts.length = counters.contentLength;
    facts.got = counters.bodyBytes;
    facts.rate = download.Speed();
    facts.connections = download.Connections();
    if (download.seqState == SEQ_RETRY_WAIT) {
        // Nothing moves while it waits: no rate to show. Its share is that
        // of the bytes it keeps; a failed answer's length (of its error
        // page) is none of the file's.
        facts.rate = 0;
        facts.got = download.dataWatch.posted != STEP_NONE ? download.dataWatch.startByte : 0;
        if (facts.got == 0) facts.length = 0;
        facts.retryInSeconds = (download.RetryLeft().count() + 999) / 1000;
        facts.nextTry = download.tryNumber;
        facts.tries = download.Tries();
    }
    return facts;
}

bool RowRunning(const RowFacts& facts) {
    return facts.begun && facts.keeping != TDownload::Keeping::Waiting && facts.outcome == TDownload::Outcome::None &&
           facts.seqState != SEQ_IDLE;
}

namespace {

// Back in the queue after a pause, with bytes on disk: its share stays in
// view until it runs again.
bool WaitsWithBytes(const RowFacts& facts) {
    return facts.begun && facts.keeping == TDownload::Keeping::Waiting && facts.length > 0;
}

std::string VerdictSuffix(TDownloadChecksum::Verdict verdict) {
    switch (verdict) {
        case TDownloadChecksum::Verdict::Matches: return std::string(", ") + kChecksumMatches;
        case TDownloadChecksum::Verdict::DoesNotMatch: return std::string(", ") + kChecksumDiffers;
        case TDownloadChecksum::Verdict::Checking: return ", checking the checksum";
        case TDownloadChecksum::Verdict::Unknown: return ", checksum not checked";
        case TDownloadChecksum::Verdict::None: break;
    }
    return std::string();
}

}  // namespace

std::string RowDigestLine(const TDownloadChecksum& checksum) {
    const std::string sha256 = checksum.Sha256();
    if (sha256.empty()) return checksum.words;
    // The verdict first: the digest may be cut by the pane's width.
    return checksum.words.empty() ? "SHA-256: " + sha256 : checksum.words + "   SHA-256: " + sha256;
}

std::string RowStateText(const RowFacts& facts, const std::string& endWords) {
    switch (facts.outcome) {
        case TDownload::Outcome::Finished:
            return "finished" + VerdictSuffix(facts.verdict);
        case TDownload::Outcome::Cancelled:
            return "cancelled";
        case TDownload::Outcome::Failed: {
            // A refusal's words are its log line; the row needs no "ERROR".
            const std::string prefix = "ERROR: ";
            const std::string why = endWords.compare(0, prefix.size(), prefix) == 0 ? endWords.substr(prefix.size())
                                                                                    : endWords;
            return why.empty() ? "failed" : "failed: " + why;
        }
        case TDownload::Outcome::None:
            break;
    }
    // A paused download waits in the queue again, begun or not.
    if (facts.keeping == TDownload::Keeping::Waiting) return facts.paused ? "paused" : "waiting";
    if (!facts.begun) return "starting";
    if (facts.cancelPending) return "cancelling";
    if (facts.pausePending) return "pausing";
    switch (facts.seqState) {
        case SEQ_STEP1:
        case SEQ_STEP2:
        case SEQ_WAIT_HEADER:
            return "asking the server";
        case SEQ_WAIT_DATA:
            return "downloading";
        case SEQ_WATCH_DATA:
            if (facts.idleRequests > 0)
                return "retrying (" + std::to_string(facts.idleRequests) + " of " + std::to_string(kMaxIdleRequests) +
                       ")";
            if (facts.connections > 1) return "downloading, " + std::to_string(facts.connections) + " connections";
            return "downloading";
        case SEQ_STEP3:
            return "finishing";
        case SEQ_RETRY_WAIT:
            return RetryingText(std::chrono::seconds(facts.retryInSeconds), facts.nextTry, facts.tries);
        default:
            return "stopped";
    }
}

std::string RowNameText(const std::string& jobName, const std::string& outFile, const std::string& url) {
    if (!jobName.empty()) return jobName;
    if (!outFile.empty()) {
        const std::size_t slash = outFile.find_last_of('/');
        const std::string part = slash == std::string::npos ? outFile : outFile.substr(slash + 1);
        if (!part.empty()) return part;
    }
    // What the download would be named if the server offers no name.
    NameSource source;
    source.url = url;
    return DeriveFileName(source).name;
}

std::string RowSizeText(const RowFacts& facts) {
    if (facts.outcome == TDownload::Outcome::Finished) return FormatSize(facts.endSize);
    // A file published and then failed (its checksum differs) keeps its size.
    if (facts.outcome == TDownload::Outcome::Failed && facts.endSize > 0) return FormatSize(facts.endSize);
    if ((RowRunning(facts) || WaitsWithBytes(facts)) && facts.length > 0) return FormatSize(facts.length);
    return std::string();
}

std::optional<int> RowPercent(const RowFacts& facts) {
    if (facts.outcome == TDownload::Outcome::Finished) return 100;
    if (!RowRunning(facts) && !WaitsWithBytes(facts)) return std::nullopt;
    return ProgressPercent(facts.got, facts.length);
}

std::string RowProgressText(const RowFacts& facts) {
    if (const auto percent = RowPercent(facts)) return std::to_string(*percent) + "%";
    if (RowRunning(facts) && facts.got > 0) return FormatSize(facts.got);
    return std::string();
}

std::string RowSpeedText(const RowFacts& facts) {
    if (!RowRunning(facts) || !(facts.rate > 0)) return std::string();
    return FormatSpeed(facts.rate);
}

std::string RowTimeLeftText(const RowFacts& facts) {
    if (!RowRunning(facts)) return std::string();
    return TimeLeftText(facts.got, facts.length, facts.rate).value_or(std::string());
}
