#include "worker/HeaderCallback.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "worker/BodyBlock.h"
#include "worker/HeaderPatterns.h"
#include "worker/LogQueue.h"
#include "worker/UThreadCurl.h"

namespace {

// The largest Content-Length whose block (length + 1) the counters can hold.
constexpr std::uint64_t kMaxContentLength = kMaxBlockSize - 1;

std::string_view TrimTrailingControls(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
    return text;
}

// Decimal digits to a number; false when it exceeds kMaxContentLength.
bool ParseLength(std::string_view digits, std::uint32_t* value) {
    std::uint64_t v = 0;
    for (char c : digits) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > kMaxContentLength) return false;
    }
    *value = static_cast<std::uint32_t>(v);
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

// The status pattern's group is exactly three ASCII digits.
void TakeStatusCode(TThreadCurl& worker, std::string_view digits) {
    std::int32_t code = 0;
    for (char c : digits) code = code * 10 + (c - '0');
    worker.httpCode.store(code, std::memory_order_relaxed);
    if (code > 206) worker.failed.store(1, std::memory_order_relaxed);
}

}  // namespace

std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* record) {
    auto& worker = *static_cast<TThreadCurl*>(record);
    THeaderPatterns& patterns = *worker.patterns_;
    const std::size_t n = size * count;
    const std::string_view line(data, n);

    std::string trimmed = "HEADER: ";
    trimmed += TrimTrailingControls(line);
    LogLine(std::move(trimmed));

    if (patterns.acceptRange.Match(line)) LogLine(std::string(line));

    if (patterns.statusLine.Match(line)) {
        TakeStatusCode(worker, patterns.statusLine.Group1());
        // Only a real status line starts a new response (not "Via: HTTP/1.1 ...").
        if (StartsWithHttp(line)) {
            worker.request_.responseCode = worker.httpCode.load(std::memory_order_relaxed);
            worker.request_.bodyStarted = false;
        }
    }

    if (patterns.disposition.Match(line)) {
        if (patterns.dispositionQuoted.Match(line)) {
            worker.SetDispositionName(patterns.dispositionQuoted.Group1());
        } else if (patterns.dispositionBare.Match(line)) {
            worker.SetDispositionName(patterns.dispositionBare.Group1());
        }
    }

    if (!patterns.contentLength.Match(line)) return n;
    const std::string digits = patterns.contentLength.Group1();
    LogLine(" --- CONTENT LENGTH: " + digits);
    std::uint32_t value = 0;
    if (!ParseLength(digits, &value)) {
        LogLine("content length too large (4294967294 bytes at most): download failed");
        worker.failed.store(1, std::memory_order_relaxed);
        worker.request_.lengthRefused = true;
        return n;
    }
    if (value > worker.contentLength.load(std::memory_order_relaxed)) {
        worker.contentLength.store(value, std::memory_order_relaxed);
    }
    const std::uint32_t length = worker.contentLength.load(std::memory_order_relaxed);
    worker.rangeEnd.store(length, std::memory_order_relaxed);
    if (!ResizeBodyBlock(worker, std::uint64_t{length} + 1)) return 0;
    return n;
}
