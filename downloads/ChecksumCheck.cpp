/*
 * Checks finished downloads against a digest the user gave or one found in a checksum file. Start
 * sorts the text with ReadChecksumSource and queues a TCheck that holds an expected digest, a
 * failure, or a fetch under way. Poll has to be called again and again: it takes in ended fetches,
 * lets Judge compare, reports to `done` and drops the check. Slow work happens elsewhere, fetches
 * in the worker and digests of files on a thread of their own, so a pass asks for results and does
 * not wait for them.
 */
#include "downloads/ChecksumCheck.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "checksum/ChecksumFile.h"
#include "downloads/Download.h"
#include "worker/Redirects.h"
#include "worker/TransferPort.h"
#include "worker/TransferRecord.h"

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// A path without a slash is the name itself.
std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads a checksum file: a regular file (never a FIFO that would hold the
// window), at most kMaxChecksumFileBytes. Empty `why` when read.
std::string ReadSmallFile(const std::string& path, std::string* why) {
    // Without O_NONBLOCK the open of a FIFO would itself wait for a writer, before fstat could
    // tell what it is.
    TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        *why = "the checksum file could not be read: " + path;
        return std::string();
    }
    // Tested before the string is made, so the size of the file bounds the memory taken: exactly 1
    // MiB passes, one byte more does not.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxChecksumFileBytes) {
        *why = "the checksum file is no regular file of at most 1 MiB: " + path;
        return std::string();
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    const ssize_t got = ::pread(fd.get(), text.data(), text.size(), 0);
    if (got < 0) {
        *why = "the checksum file could not be read: " + path;
        return std::string();
    }
    // The file may have shrunk since fstat; without this the text would end in zero bytes.
    text.resize(static_cast<std::size_t>(got));
    return text;
}

// The digest a checksum file's text gives for `fileName`, or why none.
std::optional<TExpectedDigest> FromChecksumFile(const std::string& text, const std::string& fileName,
                                                std::string* why) {
    return ChecksumFor(ParseChecksumFile(text), fileName, why);
}

void SayLine(TDownload& download, const std::string& line) {
    download.NoteLogLine(line);
    if (download.hooks.log) download.hooks.log(line);
}

}  // namespace

TChecksumSource ReadChecksumSource(std::string_view text) {
    TChecksumSource source;
    text = Trimmed(text);
    std::string why;
    // The digest is tried first, and its complaint in `why` is used only when the text is no URL
    // or path either.
    if (auto digest = ParseDigestText(text, &why)) {
        source.kind = TChecksumSource::Kind::Digest;
        source.digest = *digest;
        return source;
    }
    const std::string whole(text);
    std::string scheme = UrlScheme(whole);
    // Lowered for the comparison alone; the URL itself is kept as it was given.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    if (scheme == "http" || scheme == "https") {
        source.kind = TChecksumSource::Kind::Url;
        source.where = whole;
    } else if (whole.starts_with("file:///")) {
        source.kind = TChecksumSource::Kind::Path;
        source.where = whole.substr(7);
    } else if (whole.starts_with("/")) {
        source.kind = TChecksumSource::Kind::Path;
        source.where = whole;
    } else {
        source.why = "not a digest (" + why + "), nor a checksum file's http(s) URL or absolute path";
    }
    return source;
}

// One check on its way. It stays at the same address on the heap while checks_ grows, and so does
// its record, to which the worker holds a reference.
struct TChecksumChecks::TCheck {
    std::uint64_t id = 0;
    std::string fileName;  // its line in a checksum file is found by it
    std::string path;      // the published file
    std::optional<TExpectedDigest> expected;
    std::string failure;  // why no verdict can be had
    // A checksum file on its way through the worker's loop, into memory.
    std::unique_ptr<TTransferRecord> record;
    TUniqueFd memory;
    bool fetching = false;
    bool tooLarge = false;
    // The published file's digest of a kind the download did not compute.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // Comes from std::async, so its destructor waits for the thread to end. Set `stop` before
    // dropping a check that may still be computing, or that wait lasts for the whole file.
    std::future<std::optional<std::string>> fileDigest;
};

TChecksumChecks::TChecksumChecks() = default;

TChecksumChecks::~TChecksumChecks() {
    for (auto& check : checks_) {
        check->stop->store(true);
        // A request still in the worker's hands may write into its record
        // yet: it is left to the process's end rather than freed under it.
        if (check->record && check->record->command.load(std::memory_order_acquire) != STEP_NONE) {
            static_cast<void>(check->record.release());
            // The descriptor is left open along with the record: once closed, its number could go
            // to another file, and a late write could land there.
            static_cast<void>(check->memory.release());
        }
    }
}

// A false return leaves the download and the list of checks as they were. A checksum file that
// cannot be read, or has no line for the name, still returns true: the reason is kept in the
// check, and Poll reports it as the verdict. Even a plain digest is judged in Poll, so every
// verdict reaches the caller by way of `done`.
bool TChecksumChecks::Start(TDownload& download, const std::string& text, TTransferPort& port, bool followRedirects,
                            std::string* why) {
    const TChecksumSource source = ReadChecksumSource(text);
    if (source.kind == TChecksumSource::Kind::None) {
        *why = source.why;
        return false;
    }
    auto check = std::make_unique<TCheck>();
    check->id = download.id;
    check->path = download.endPath;
    check->fileName = FileNameOf(download.endPath);
    if (source.kind == TChecksumSource::Kind::Digest) {
        check->expected = source.digest;
    } else if (source.kind == TChecksumSource::Kind::Path) {
        std::string failure;
        const std::string content = ReadSmallFile(source.where, &failure);
        if (failure.empty()) check->expected = FromChecksumFile(content, check->fileName, &failure);
        check->failure = failure;
    } else {
        // An anonymous file in memory: the worker can write to it as to any output file, and
        // nothing is left on disk.
        check->memory.reset(::memfd_create("hopvane-checksum-file", MFD_CLOEXEC));
        if (!check->memory) {
            *why = "no memory for the checksum file";
            return false;
        }
        check->record = std::make_unique<TTransferRecord>();
        TTransferRecord& r = *check->record;
        r.SetJob(source.where, std::string(), std::string());
        r.logTag = download.id;  // its lines go to the row's own log
        r.followRedirects.store(followRedirects ? 1 : 0);
        r.SetOutput(check->memory.get());
        check->fetching = true;
        SayLine(download, "checksum file: " + source.where);
        // Comes after all the settings above, since the worker may read the record from here on.
        port.Post(r, STEP_DOWNLOAD_DATA_FIRST);
    }
    download.checksum.verdict = TDownloadChecksum::Verdict::Checking;
    download.checksum.words = "checking the checksum";
    checks_.push_back(std::move(check));
    return true;
}

// Called on pass after pass until it returns true. When the digest is not at hand, the first call
// starts the thread, later ones ask whether it is done, and the last one judges. `expected` must
// be set, which Poll makes sure of.
bool TChecksumChecks::Judge(TCheck& check, TDownload& download) {
    TDownloadChecksum& checksum = download.checksum;
    const TExpectedDigest& expected = *check.expected;
    if (!checksum.DigestOf(expected.kind)) {
        if (!check.fileDigest.valid()) {
            // Of a kind the stream did not compute: read from the file, off
            // the window's thread.
            check.fileDigest = std::async(std::launch::async, [path = check.path, kind = expected.kind,
                                                               stop = check.stop] {
                // Uses its own copies of the path, the kind and the stop flag's pointer, so the
                // thread touches neither the check nor the download.
                return DigestOfFile(path, kind, stop.get());
            });
            return false;
        }
        // A wait of zero seconds only asks, so the window is not held up. The get() below empties
        // the future, and both ways on from there end the check.
        if (check.fileDigest.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        const std::optional<std::string> actual = check.fileDigest.get();
        if (!actual) {
            checksum.JudgeWith(expected, std::string(), "the file could not be read: " + check.path);
            SayLine(download, checksum.words);
            return true;
        }
        // Stored with the download's other digests, where DigestOf finds it below.
        checksum.digests.emplace_back(expected.kind, *actual);
    }
    checksum.Judge(expected);
    const std::string actual = *checksum.DigestOf(expected.kind);
    SayLine(download, checksum.words + ": " + DigestName(expected.kind) + " " + actual +
                          (checksum.verdict == TDownloadChecksum::Verdict::Matches ? std::string()
                                                                                   : ", expected " + expected.hex));
    return true;
}

// A check whose fetch is still running is passed over before its download is even looked up. So a
// check is erased only once the worker has let go of its record, also when the download was
// removed meanwhile.
void TChecksumChecks::Poll(TTransferPort& port, const std::function<TDownload*(std::uint64_t)>& find,
                           const std::function<void(TDownload&)>& done) {
    for (auto it = checks_.begin(); it != checks_.end();) {
        TCheck& check = **it;
        if (check.fetching) {
            TTransferRecord& r = *check.record;
            if (!check.tooLarge && r.lastByte.load() > kMaxChecksumFileBytes) {
                // Set so that later passes do not cancel again. The cancelled request is still
                // waited for like any other.
                check.tooLarge = true;
                port.Cancel(r);
            }
            // Acquire: pairs with the loop's release; the bytes are in memory.
            if (r.command.load(std::memory_order_acquire) != STEP_NONE ||
                r.status.load(std::memory_order_acquire) != CURL_TERMINATED) {
                ++it;
                continue;
            }
            check.fetching = false;
            const std::int32_t code = r.httpCode.load();
            // Asked before the request's own result, because a cancelled transfer may look like a
            // failed one and the size is the real reason.
            if (check.tooLarge) {
                check.failure = "the checksum file is larger than 1 MiB";
            } else if (r.failed.load() || r.lastResult.load() != 0 || code < 200 || code > 206) {
                // Codes 200 to 206 count as success. The code is named only when there was one: a
                // 404 gives ": HTTP 404", no answer at all gives nothing.
                check.failure = "the checksum file could not be fetched" +
                                (code > 0 ? ": HTTP " + std::to_string(code) : std::string());
            } else {
                std::string text(static_cast<std::size_t>(r.lastByte.load()), '\0');
                // pread starts at offset 0 wherever the writes left the file's position. A failed
                // read leaves an empty text, which ends as a checksum file without a digest.
                const ssize_t got = ::pread(check.memory.get(), text.data(), text.size(), 0);
                text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
                check.expected = FromChecksumFile(text, check.fileName, &check.failure);
            }
        }
        TDownload* download = find(check.id);
        if (!download) {
            // Comes before the erase, which waits for a running digest thread.
            check.stop->store(true);
            it = checks_.erase(it);
            continue;
        }
        if (!check.failure.empty() || !check.expected) {
            download->checksum.verdict = TDownloadChecksum::Verdict::Unknown;
            download->checksum.words = check.failure.empty() ? "checksum not checked" : check.failure;
            SayLine(*download, download->checksum.words);
        } else if (!Judge(check, *download)) {
            ++it;
            continue;
        }
        // `it` is still in use here, so `done` must not call Start: a new check could move the
        // vector's storage and leave `it` dangling.
        done(*download);
        it = checks_.erase(it);
    }
}
