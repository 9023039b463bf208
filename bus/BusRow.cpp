/*
 * Reads a download into a flat record with a state word. The word follows a precedence: a set
 * outcome wins, then waiting in the queue, then not begun, then a pending cancel or pause, and
 * last the sequencer's step. ReadBusRow builds on the other functions and takes the path and the
 * counts from different fields depending on how far the download has come.
 */
#include "bus/BusRow.h"

#include <cmath>

#include "downloads/Download.h"
#include "downloads/SequencerState.h"

bool BusRowRunning(const TDownload& download) {
    return download.begun && download.keeping != TDownload::Keeping::Waiting &&
           download.outcome == TDownload::Outcome::None && download.seqState != SEQ_IDLE;
}

const char* BusStateWord(const TDownload& download) {
    switch (download.outcome) {
        case TDownload::Outcome::Finished:
            return "finished";
        case TDownload::Outcome::Failed:
            return "failed";
        case TDownload::Outcome::Cancelled:
            return "cancelled";
        case TDownload::Outcome::None:
            break;
    }
    // A paused download waits in the queue again, begun or not.
    if (download.keeping == TDownload::Keeping::Waiting) return download.paused ? "paused" : "waiting";
    if (!download.begun) return "starting";
    if (download.cancelPending) return "cancelling";
    if (download.pausePending) return "pausing";
    // Asking the server, the body and its resumes are one phase for a script.
    return download.seqState == SEQ_STEP3 ? "finishing" : "downloading";
}

std::string BusReason(const TDownload& download) {
    if (download.outcome != TDownload::Outcome::Failed) return std::string();
    // The comparison covers only the first seven characters: "ERROR: disk full" becomes "disk
    // full", while a text without the prefix, or shorter than it, is given unchanged.
    const std::string prefix = "ERROR: ";
    const std::string& words = download.endWords;
    return words.compare(0, prefix.size(), prefix) == 0 ? words.substr(prefix.size()) : words;
}

BusRow ReadBusRow(const TDownload& download) {
    BusRow row;
    row.id = download.id;
    row.url = download.job.url.empty() ? download.texts.url : download.job.url;
    row.state = BusStateWord(download);
    row.reason = BusReason(download);
    if (download.outcome == TDownload::Outcome::Finished) {
        row.path = download.endPath;
        // The size of the ended file serves as both numbers, so a finished row reads as complete
        // even if no length was announced.
        row.bytes = row.total = download.endSize;
        return row;
    }
    if (!download.keptBodyPath.empty())
        row.path = download.keptBodyPath;
    else if (download.outcome == TDownload::Outcome::None && download.begun && !download.job.name.empty())
        row.path = OutputPath(download.job);
    // A download that has not begun has no transfer record to read.
    if (!download.begun) return row;
    const TDownloadCounters counters = download.Counters();
    row.bytes = counters.bodyBytes;
    row.total = counters.contentLength;
    const double rate = download.Speed();
    if (BusRowRunning(download) && rate > 0) row.speed = static_cast<std::uint64_t>(std::llround(rate));
    return row;
}
