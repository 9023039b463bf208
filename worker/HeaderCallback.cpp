#include "worker/HeaderCallback.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "worker/HeaderPatterns.h"
#include "worker/LogQueue.h"
#include "worker/RetryAfter.h"
#include "worker/TransferRecord.h"

namespace {

// The largest Content-Length taken: file offsets (off_t) are signed 64-bit.
constexpr std::uint64_t kMaxContentLength = 0x7FFFFFFFFFFFFFFFull;

std::string_view TrimTrailingControls(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
    return text;
}

// Decimal digits to a number; false when it exceeds kMaxContentLength.
bool ParseLength(std::string_view digits, std::uint64_t* value) {
    std::uint64_t v = 0;
    for (char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (kMaxContentLength - d) / 10) return false;
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

bool StartsWithHttp(std::string_view line) {
    if (line.size() < 5) return false;
    static constexpr std::string_view kHttp = "HTTP/";
    for (std::size_t i = 0; i < kHttp.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kHttp[i]) return false;
    }
    return true;
}

// A redirect that is to be followed fails nothing: the final status
// counts, and one that cannot be followed fails the download after the
// request.
void TakeStatusCode(TTransferRecord& worker, std::int32_t code) {
    worker.httpCode.store(code, std::memory_order_relaxed);
    const bool followed = worker.followRedirects.load(std::memory_order_relaxed) != 0 && code >= 300 && code <= 399;
    if (code > 206 && !followed) worker.failed.store(1, std::memory_order_relaxed);
}

std::int32_t ParseCode(std::string_view digits) {
    std::int32_t code = 0;
    for (char c : digits) code = code * 10 + (c - '0');
    return code;
}

// A Content-Length value taken: the largest of the download, or a failed
// download when it does not fit an offset. `lengthRefused` is the request's
// note that such a length came (its line is logged once). Returns the
// value, nullopt when it was refused.
std::optional<std::uint64_t> TakeLength(TTransferRecord& worker, const std::string& digits, bool logged,
                                        bool* lengthRefused) {
    std::uint64_t value = 0;
    if (!ParseLength(digits, &value)) {
        if (logged || !*lengthRefused)
            LogLine(worker.logTag, "content length too large (" + std::to_string(kMaxContentLength) + " bytes at most): download failed");
        worker.failed.store(1, std::memory_order_relaxed);
        worker.refused.store(REFUSED_LENGTH, std::memory_order_relaxed);
        *lengthRefused = true;
        return std::nullopt;
    }
    if (value > worker.contentLength.load(std::memory_order_relaxed)) {
        worker.contentLength.store(value, std::memory_order_relaxed);
    }
    worker.rangeEnd.store(worker.contentLength.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return value;
}

// The Content-Range and validators of the current response.
void TakeStorageFacts(TTransferRecord& worker, std::string_view line) {
    if (auto range = ParseContentRange(line)) {
        worker.request.contentRange = range;
        return;
    }
    if (IsContentEncoding(line)) worker.contentEncoded.store(1, std::memory_order_relaxed);
    if (auto seconds = ParseRetryAfter(line))
        worker.retryAfterSeconds.store(static_cast<std::int32_t>(*seconds), std::memory_order_relaxed);
    auto& request = worker.request;
    if (auto validator = ParseValidatorLine(line)) {
        (validator->kind == TValidatorKind::ETag ? request.etag : request.lastModified) = validator->value;
    }
}

// The patterns of the thread that runs this transfer: compiled once per
// thread, not once per download (matching keeps state in each pattern, so
// threads never share them).
THeaderPatterns& Patterns() {
    thread_local THeaderPatterns patterns;
    return patterns;
}

}  // namespace

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* record) {
    auto& worker = *static_cast<TTransferRecord*>(record);
    THeaderPatterns& patterns = Patterns();
    const std::size_t n = size * count;
    const std::string_view line(data, n);

    const std::string_view text = TrimTrailingControls(line);
    const bool logged = worker.request.headerLog.Take(StartsWithHttp(line), worker.logTag);
    if (logged) {
        LogLine(worker.logTag, "HEADER: " + std::string(text));
        if (patterns.acceptRange.Match(line)) LogLine(worker.logTag, std::string(line));
    }
    // The empty line ends the response's header block.
    if (line == "\r\n" || line == "\n") worker.request.headerLog.Flush(worker.logTag);

    // Only a status line carries the code and starts a new response (not
    // "Via: HTTP/1.1 edge-cache:8443", which the pattern matches too).
    if (StartsWithHttp(line) && patterns.statusLine.Match(line)) {
        const auto code = ParseStatusCode(line);
        TakeStatusCode(worker, code ? *code : ParseCode(patterns.statusLine.Group1()));
        worker.request.responseCode = worker.httpCode.load(std::memory_order_relaxed);
        worker.request.bodyStarted = false;
        worker.request.bodyRefused = false;
        worker.request.contentRange.reset();
        worker.request.ownLength = false;
        worker.request.otherTaken = false;
        worker.request.otherTooLarge.clear();
        worker.request.etag.clear();
        worker.request.lastModified.clear();
        worker.request.length.reset();
        worker.retryAfter.store(-1, std::memory_order_relaxed);
    }
    // A redirect on the way: its validators, length and name are not the body's.
    if (worker.PassingRedirect()) return n;
    if (line == "\r\n" || line == "\n") {
        auto& request = worker.request;
        if (!request.ownLength && !request.otherTooLarge.empty())
            TakeLength(worker, request.otherTooLarge, logged, &request.lengthRefused);
        request.otherTooLarge.clear();
        // A final response's headers are in (an interim 1xx is followed by another).
        if (!request.headerOnly && request.responseCode >= 200)
            worker.bodyHeadersIn.store(BODY_HEADERS_IN, std::memory_order_release);
        // A header request's version is known once its block is whole; a
        // data response's is taken where its body is placed (TBodyStore).
        if (request.headerOnly) worker.SetValidator(VersionOf(request.etag, request.lastModified));
        return n;
    }
    TakeStorageFacts(worker, line);
    if (const auto wait = RetryAfterSeconds(line, std::time(nullptr)))
        worker.retryAfter.store(*wait, std::memory_order_relaxed);

    if (patterns.disposition.Match(line)) {
        if (patterns.dispositionQuoted.Match(line)) {
            worker.SetDispositionName(patterns.dispositionQuoted.Group1());
        } else if (patterns.dispositionBare.Match(line)) {
            worker.SetDispositionName(patterns.dispositionBare.Group1());
        }
    }

    if (!patterns.contentLength.Match(line)) return n;
    const std::string digits = patterns.contentLength.Group1();
    if (logged) LogLine(worker.logTag, " --- CONTENT LENGTH: " + digits);
    auto& request = worker.request;
    if (IsOwnContentLength(line)) {
        // The response's own length wins over an X-...-Content-Length
        // taken before it in the same header block.
        if (request.otherTaken) worker.contentLength.store(request.lengthBeforeOther, std::memory_order_relaxed);
        request.otherTaken = false;
        request.otherTooLarge.clear();
        request.ownLength = true;
        request.length = TakeLength(worker, digits, logged, &request.lengthRefused);
    } else if (!request.ownLength) {
        // Any other name that ends in Content-Length counts while the
        // response has none of its own. A value too large to take fails
        // the download only when the block ends without one.
        std::uint64_t value = 0;
        if (!ParseLength(digits, &value)) {
            request.otherTooLarge = digits;
        } else {
            if (!request.otherTaken) request.lengthBeforeOther = worker.contentLength.load(std::memory_order_relaxed);
            request.otherTaken = true;
            request.length = TakeLength(worker, digits, logged, &request.lengthRefused);
        }
    }
    return n;
}
