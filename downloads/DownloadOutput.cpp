#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "checksum/BodyDigest.h"
#include "downloads/Download.h"
#include "downloads/FinishAside.h"
#include "downloads/FreshLink.h"
#include "downloads/RangeJournal.h"
#include "storage/FileName.h"
#include "storage/Folder.h"
#include "storage/PartialFile.h"
#include "worker/UThreadCurl.h"

// The output file of a download, opened when its first data request is
// posted: the folder created, the job's partial file opened (or the one a
// cut-off run of the same job left, to resume), the disk space reserved.
// All of it before any body byte is fetched, so a download that could not
// be stored costs nothing. At the end the finish publishes it whole under
// its name, or removes it.

namespace {

bool IsNoSpace(int error) {
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

// The bytes a record lets us keep for a download whose header request
// announced `length` and `version`: what the record counts as on disk, and
// never more than the file holds (one cut short after a crash), when the
// server still shows the recorded length and version. Anything else is
// another file now, whose bytes must not be continued.
std::uint64_t ResumableBytes(const TResumeRecord& record, std::uint64_t length, const std::string& version,
                             std::uint64_t onDisk) {
    if (length == 0 || record.bytes == 0 || record.bytes > length) return 0;
    if (record.length != length || record.validator != version) return 0;
    return std::min(record.bytes, onDisk);
}

// The ranges a record of a body fetched in segments lets us keep, on the
// same terms as ResumableBytes, each cut to what the file holds.
TRangeSet KeptRanges(const TResumeRecord& record, std::uint64_t length, const std::string& version,
                     std::uint64_t onDisk) {
    TRangeSet kept;
    if (length == 0 || record.ranges.Empty() || record.length != length || record.validator != version) return kept;
    for (const TByteRange& r : record.ranges.Ranges()) {
        if (r.first < onDisk) kept.Add(r.first, std::min(r.end, onDisk));
    }
    return kept;
}

// HOPVANE_TEST_EXIT_AFTER_PUBLISH: a testing aid. When set to a file path,
// the first server that publishes a body is killed (SIGKILL, as by a crash)
// right after the publish, before the job leaves the journal, and creates
// that file first so that the servers started after it go on. Read only
// when set; unset in normal use.
void ExitAfterPublishForTests() {
    const char* marker = std::getenv("HOPVANE_TEST_EXIT_AFTER_PUBLISH");
    if (!marker || !*marker) return;
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::close(fd);
    ::kill(::getpid(), SIGKILL);
}

}  // namespace

void TDownload::LogBoth(const std::string& line) {
    Log(line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

void TDownload::PostFirstData(TTransferRecord& w) {
    std::uint64_t resumeFrom = 0;
    if (!OpenOutput(w, &resumeFrom)) {
        w.failed.store(1);
        seqState = SEQ_STEP3;
        return;
    }
    dataWatch.startByte = resumeFrom;
    if (dataWatch.bodyWhole) {
        // An earlier run had the body whole and began its publish; a crash
        // came before the job was done. The finish completes it.
        Log("the body is on disk whole from an earlier run: nothing to fetch");
        return;
    }
    if (!resumeRanges_.Empty()) {
        // Only the missing ranges are fetched: the first connection stops
        // where the next range on disk begins, the others follow it.
        Log("resuming from the partial file: " + std::to_string(resumeRanges_.Bytes()) + " bytes on disk in " +
            std::to_string(resumeRanges_.Ranges().size()) + " ranges");
        Log("STEP_DOWNLOAD_DATA");
        w.lastByte.store(resumeFrom);
        w.writeOffset.store(resumeFrom);
        const TByteRange first = resumeRanges_.Missing(w.contentLength.load()).front();
        w.segmentEnd.store(first.end);
        // It asks for that range alone (a byte more when it is one byte,
        // which a range from `first` cannot name otherwise).
        w.rangeEnd.store(first.end - 1 > first.first ? first.end - 1 : first.end);
        dataWatch.posted = STEP_DOWNLOAD_DATA;
        worker_->Post(w, STEP_DOWNLOAD_DATA);
    } else if (resumeFrom != 0) {
        Log("resuming from the partial file: " + std::to_string(resumeFrom) + " bytes on disk");
        Log("STEP_DOWNLOAD_DATA");
        w.lastByte.store(resumeFrom);
        w.writeOffset.store(resumeFrom);
        dataWatch.posted = STEP_DOWNLOAD_DATA;
        worker_->Post(w, STEP_DOWNLOAD_DATA);
    } else {
        Log("STEP_DOWNLOAD_DATA_FIRST");
        dataWatch.posted = STEP_DOWNLOAD_DATA_FIRST;
        worker_->Post(w, STEP_DOWNLOAD_DATA_FIRST);
    }
    seqState = SEQ_WAIT_DATA;
}

bool TDownload::OpenOutput(TTransferRecord& w, std::uint64_t* resumeFrom) {
    const TDownloadJob& target = job;
    // No folder could be named (no home folder): reported, never in a box
    // that would hold the queue, and the next job runs at once.
    if (target.folder.empty()) {
        LogBoth("ERROR: Create directory failed!");
        LogBoth("Unable to create directory");
        failure.folderFailed = true;
        return false;
    }
    if (!target.folderFromOutfile) {
        if (hooks.folderUsed) hooks.folderUsed(target.folder);
        if (!CreateFolder(target.folder)) {
            LogBoth("ERROR: Create directory failed!");
            LogBoth(target.folder);
            failure.folderFailed = true;
            return false;
        }
    }
    // After a fresh link the partial file is still the one of the old URL.
    const std::string fileUrl = partUrl.empty() ? target.url : partUrl;
    auto partial = std::make_shared<TPartialFile>();
    partialFile = partial;
    if (const int error = partial->Open(target.folder, fileUrl, partKey); error != 0) {
        Log("ERROR: Write file failed!");
        Log(partial->DataPath());
        NoteFileError(failure, error);
        return false;
    }
    if (hooks.partKey) hooks.partKey(partial->Key());
    std::optional<TDigestKind> extra;
    if (checksum.given) extra = checksum.given->kind;
    bodyDigest_ = std::make_shared<TBodyDigest>(extra);
    w.SetDigest(bodyDigest_);
    if (partial->Whole()) {
        dataWatch.bodyWhole = true;
        return true;
    }
    const std::uint64_t length = w.contentLength.load();
    TResumeRecord record{fileUrl, w.Validator(), length, 0};
    resumeRanges_.Clear();
    if (const auto& found = partial->Record()) {
        const std::optional<TResumeRecord> fresh = ForFreshLink(*found, length, record.validator);
        const TResumeRecord* left = fresh ? &*fresh : &*found;
        const std::uint64_t onDisk = partial->Size();
        record.bytes = ResumableBytes(*left, length, record.validator, onDisk);
        const TRangeSet kept = KeptRanges(*left, length, record.validator, onDisk);
        // Ranges that leave nothing to fetch resume as a whole body does.
        if (!kept.Empty() && !kept.Holds(0, length)) {
            resumeRanges_ = kept;
            record.bytes = kept.PrefixEnd();
            record.ranges = kept;
        }
        const bool keptAny = left->bytes != 0 || !left->ranges.Empty();
        if (keptAny && (left->length != length || left->validator != record.validator)) {
            Log("resource changed on the server, starting again from byte 0");
        } else if (left->bytes > onDisk) {
            Log("partial file shorter than its record: " + std::to_string(onDisk) + " bytes, not " +
                std::to_string(left->bytes));
        }
        if (record.bytes != 0 || !resumeRanges_.Empty()) {
            w.SetValidator(left->validator);
        } else if (const int error = partial->Restart(); error != 0) {
            Log("ERROR: Write file failed!");
            Log(partial->DataPath());
            NoteFileError(failure, error);
            return false;
        }
    }
    if (const int error = partial->Reserve(length); error != 0) {
        if (IsNoSpace(error)) {
            Log("ERROR: not enough disk space: " + std::to_string(length) + " bytes needed in " + target.folder);
        } else {
            Log("ERROR: Write file failed!");
            Log(partial->DataPath());
        }
        NoteFileError(failure, error);
        return false;
    }
    // The record of a resume at once; from byte 0 the first synced bytes
    // write it (the range journal).
    partial->WriteRecord(record);
    journal_ = std::make_shared<TRangeJournal>(partial, fileUrl);
    w.SetOutput(partial->fd(), [journal = journal_](std::uint64_t bytes, std::uint64_t total,
                                                    const std::string& validator) {
        journal->Synced(0, bytes, total, validator);
    });
    // The bytes kept from the start are read back into the digests once;
    // the rest is digested as it arrives, or read at the finish.
    bodyDigest_->Keep(record.bytes);
    for (const TByteRange& range : resumeRanges_.Ranges()) bodyDigest_->Keep(range.first, range.end);
    *resumeFrom = record.bytes;
    return true;
}

// The work of a finish: the body's sync, its digests and its publish,
// fixed before it runs (within the pass, or aside on the list's finish
// threads); its outcome is taken by the pass (ConcludeFinish), once `done`
// says it ended.
struct TDownload::TFinishWork {
    std::shared_ptr<TPartialFile> partial;
    std::shared_ptr<TBodyDigest> digest;
    std::uint64_t length = 0;
    std::string name;
    bool journalHolds = false;

    int completed = 0;
    int published = 0;
    std::string used;
    TDownloadChecksum::TDigests digests;
    std::uint64_t readBack = 0;
    std::atomic<bool> done{false};

    void Run() {
        completed = partial->Complete(length);
        if (completed == 0) {
            if (digest) {
                digests = digest->Finish(partial->fd(), length);
                readBack = digest->ReadBack();
            }
            published = partial->Publish(name, &used, journalHolds);
        } else {
            partial->Remove();
        }
        // Release: the pass that sees it reads every field above.
        done.store(true, std::memory_order_release);
    }
};

std::shared_ptr<TPartialFile> TDownload::TakeBody() {
    TTransferRecord& worker = Record();
    // Acquire: pairs with the worker's release of CURL_TERMINATED. Before
    // it the output file is still the worker's; after it `failed`,
    // `contentLength` and the file are final.
    if (worker.status.load(std::memory_order_acquire) != CURL_TERMINATED) return nullptr;
    finishWrote = false;
    keptBodyPath.clear();
    std::shared_ptr<TPartialFile> partial = std::move(partialFile);
    if (worker.writeError.load() != 0 && partial) {
        Log("ERROR: Write file failed!");
        Log(partial->DataPath());
        worker.failed.store(1);
    }
    if (worker.failed.load() || !partial || !partial->isOpen()) {
        Log("Download terminated");
        if (partial && KeepsBytesForAFreshLink(worker, *partial)) return nullptr;
        if (partial) partial->Remove();
        return nullptr;
    }
    return partial;
}

std::shared_ptr<TDownload::TFinishWork> TDownload::PrepareFinish() {
    std::shared_ptr<TPartialFile> partial = TakeBody();
    if (!partial) return nullptr;
    if (!job.folderFromOutfile && hooks.folderUsed) hooks.folderUsed(job.folder);
    const std::string fitted = FitName(job.name);
    if (fitted != job.name) Log("name shortened to fit the file system: " + fitted);
    job.name = fitted;
    auto work = std::make_shared<TFinishWork>();
    work->partial = std::move(partial);
    work->digest = std::move(bodyDigest_);
    work->length = Record().contentLength.load();
    work->name = job.name;
    work->journalHolds = hooks.journalHolds && hooks.journalHolds();
    return work;
}

bool TDownload::Finish() {
    std::shared_ptr<TFinishWork> work = std::move(finishWork_);
    if (!work) {
        work = PrepareFinish();
        if (!work) return false;
        work->Run();
    }
    return ConcludeFinish(*work);
}

bool TDownload::StartFinishAside() {
    if (!finishAside || !downloadsAtOnce || *downloadsAtOnce <= 1) return false;
    const TTransferRecord& worker = Record();
    // A failed download ends within the pass, as always: it costs no sync.
    if (worker.status.load(std::memory_order_acquire) != CURL_TERMINATED || worker.failed.load() ||
        worker.writeError.load() != 0 || !partialFile || !partialFile->isOpen())
        return false;
    finishWork_ = PrepareFinish();
    if (!finishWork_) return false;
    finishAside->Post([work = finishWork_] { work->Run(); }, static_cast<std::size_t>(*downloadsAtOnce));
    return true;
}

bool TDownload::FinishAsideEnded() const {
    return finishWork_ && finishWork_->done.load(std::memory_order_acquire);
}

bool TDownload::ConcludeFinish(TFinishWork& work) {
    if (work.completed != 0) {
        Log("ERROR: Write file failed!");
        Log(OutputPath(job));
        NoteFileError(failure, work.completed);
        return true;
    }
    JudgeDigests(std::move(work.digests), work.readBack);
    if (work.published != 0) {
        // A whole body is never thrown away: it stays where it is, and the
        // same job run again publishes it.
        failure.publishFailed = true;
        keptBodyPath = work.partial->DataPath();
        Log("ERROR: could not publish; the body is kept in " + keptBodyPath);
        return true;
    }
    if (work.journalHolds) publishedPartial = work.partial;
    ExitAfterPublishForTests();
    if (work.used != job.name) Log("File exists, saving as: " + work.used);
    job.name = work.used;
    Log("FINISHED, writing file: " + OutputPath(job));
    finishWrote = true;
    return true;
}

void TDownload::JudgeDigests(TDownloadChecksum::TDigests digests, std::uint64_t readBack) {
    checksum.digests = std::move(digests);
    checksum.readBack = readBack;
    // The row shows the digest; the log speaks only of a check the job asked for.
    if (!checksum.given) return;
    if (!checksum.Judge(*checksum.given)) {
        checksum.JudgeWith(*checksum.given, std::string(), "checksum could not be computed");
        Log(checksum.words);
        return;
    }
    Log(checksum.words + ": " + DigestName(checksum.given->kind) + " " + *checksum.DigestOf(checksum.given->kind) +
        (checksum.verdict == TDownloadChecksum::Verdict::Matches ? std::string() : ", expected " + checksum.given->hex));
}
