#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "storage/Folder.h"
#include "storage/PartialFile.h"
#include "downloads/Download.h"
#include "ui/TextCodec.h"
#include "downloads/DownloadJob.h"
#include "window/UMain.h"
#include "downloads/SequencerState.h"
#include "worker/UThreadCurl.h"

// The output file of a download, opened when its first data request is
// posted: the folder created, the job's partial file opened (or the one a
// cut-off run of the same job left, to resume), the disk space reserved.
// All of it before any body byte is fetched, so a download that could not
// be stored costs nothing.

namespace {

void LogBoth(TMemo& memo, const std::string& line) {
    memo.AppendLine(From8Bit(line));
    std::fprintf(stderr, "%s\n", line.c_str());
}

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

}  // namespace

void TForm1::PostFirstData() {
    TThreadCurl& w = *threadCurl;
    std::uint64_t resumeFrom = 0;
    if (!OpenOutput(&resumeFrom)) {
        w.failed.store(1);
        seqState = SEQ_STEP3;
        return;
    }
    dataWatch.startByte = resumeFrom;
    if (dataWatch.bodyWhole) {
        // An earlier run had the body whole and began its publish; a crash
        // came before the job was done. The finish completes it.
        Log(QStringLiteral("the body is on disk whole from an earlier run: nothing to fetch"));
        return;
    }
    if (resumeFrom != 0) {
        Log(QStringLiteral("resuming from the partial file: %1 bytes on disk").arg(resumeFrom));
        Log(QStringLiteral("STEP_DOWNLOAD_DATA"));
        w.lastByte.store(resumeFrom);
        w.writeOffset.store(resumeFrom);
        dataWatch.posted = STEP_DOWNLOAD_DATA;
        w.PostCommand(STEP_DOWNLOAD_DATA);
    } else {
        Log(QStringLiteral("STEP_DOWNLOAD_DATA_FIRST"));
        dataWatch.posted = STEP_DOWNLOAD_DATA_FIRST;
        w.PostCommand(STEP_DOWNLOAD_DATA_FIRST);
    }
    seqState = SEQ_WAIT_DATA;
}

bool TForm1::OpenOutput(std::uint64_t* resumeFrom) {
    TThreadCurl& w = *threadCurl;
    const TDownloadJob& target = currentJob;
    // No folder could be named (no home folder): reported, never in a box
    // that would hold the queue, and the next job runs at once.
    if (target.folder.empty()) {
        LogBoth(Memo1, "ERROR: Create directory failed!");
        LogBoth(Memo1, "Unable to create directory");
        download_.failure.folderFailed = true;
        return false;
    }
    if (!target.folderFromOutfile) {
        lastFolder = target.folder;
        if (!CreateFolder(target.folder)) {
            LogBoth(Memo1, "ERROR: Create directory failed!");
            LogBoth(Memo1, target.folder);
            download_.failure.folderFailed = true;
            return false;
        }
    }
    auto partial = std::make_shared<TPartialFile>();
    partialFile = partial;
    if (const int error = partial->Open(target.folder, target.url, download_.partKey); error != 0) {
        Log(QStringLiteral("ERROR: Write file failed!"));
        Log(From8Bit(partial->DataPath()));
        NoteFileError(download_.failure, error);
        return false;
    }
    NotePartKey(partial->Key());
    if (partial->Whole()) {
        dataWatch.bodyWhole = true;
        return true;
    }
    const std::uint64_t length = w.contentLength.load();
    TResumeRecord record{target.url, w.Validator(), length, 0};
    if (const auto& left = partial->Record()) {
        const std::uint64_t onDisk = partial->Size();
        record.bytes = ResumableBytes(*left, length, record.validator, onDisk);
        if (left->bytes != 0 && (left->length != length || left->validator != record.validator)) {
            Log(QStringLiteral("resource changed on the server, starting again from byte 0"));
        } else if (left->bytes > onDisk) {
            Log(QStringLiteral("partial file shorter than its record: %1 bytes, not %2").arg(onDisk).arg(left->bytes));
        }
        if (record.bytes != 0) {
            w.SetValidator(left->validator);
        } else if (const int error = partial->Restart(); error != 0) {
            Log(QStringLiteral("ERROR: Write file failed!"));
            Log(From8Bit(partial->DataPath()));
            NoteFileError(download_.failure, error);
            return false;
        }
    }
    if (const int error = partial->Reserve(length); error != 0) {
        if (IsNoSpace(error)) {
            Log(QStringLiteral("ERROR: not enough disk space: %1 bytes needed in %2")
                    .arg(length)
                    .arg(From8Bit(target.folder)));
        } else {
            Log(QStringLiteral("ERROR: Write file failed!"));
            Log(From8Bit(partial->DataPath()));
        }
        NoteFileError(download_.failure, error);
        return false;
    }
    // A record from the start, so that even the first bytes can be resumed.
    partial->WriteRecord(record);
    const std::string url = target.url;
    w.SetOutput(partial->fd(),
                [partial, url](std::uint64_t bytes, std::uint64_t total, const std::string& validator) {
                    partial->WriteRecord(TResumeRecord{url, validator, total, bytes});
                });
    *resumeFrom = record.bytes;
    return true;
}
