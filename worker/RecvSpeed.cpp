#include "worker/RecvSpeed.h"

#include <algorithm>

#include "worker/TransferRecord.h"

namespace {

// A limited transfer reads at most a sixteenth of a second's worth at
// once, and never less than libcurl's default buffer.
constexpr long kReadsPerSecond = 16;
constexpr long kSmallestBuffer = 16L * 1024;
// What a transfer may take at once after a pause: a fiftieth of a
// second's worth, at least one read.
constexpr std::uint64_t kBurstsPerSecond = 50;

// A limit is never so low that the transfer looks stalled to the low-speed
// rule (which would end it): at least twice that rule's rate.
std::uint64_t EffectiveLimit(const TTransferRecord& record) {
    const std::uint64_t limit = record.maxRecvSpeed.load(std::memory_order_relaxed);
    if (limit == 0) return 0;
    const auto floor = static_cast<std::uint64_t>(std::max(0L, record.settings.lowSpeedBytesPerSecond)) * 2;
    return std::max(limit, floor);
}

double Capacity(std::uint64_t limit) {
    return static_cast<double>(std::max<std::uint64_t>(limit / kBurstsPerSecond, kSmallestBuffer));
}

void FillUp(TRecvBudget& budget, std::uint64_t limit) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - budget.at).count();
    budget.at = now;
    budget.bytes = std::min(Capacity(limit), budget.bytes + seconds * static_cast<double>(limit));
}

}  // namespace

void SetRecvSpeed(TTransferRecord& record, CURL* easy, long unlimitedBuffer) {
    const std::uint64_t limit = EffectiveLimit(record);
    record.request.recvSpeedSet = limit;
    record.request.recvBudget = TRecvBudget{Capacity(limit), std::chrono::steady_clock::now(), false};
    long buffer = unlimitedBuffer;
    if (limit != 0) {
        const std::uint64_t slice = limit / kReadsPerSecond;
        buffer = static_cast<long>(std::clamp<std::uint64_t>(slice, kSmallestBuffer, unlimitedBuffer));
    }
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, buffer);
    curl_easy_setopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(limit));
}

bool FollowRecvSpeed(TTransferRecord& record) {
    if (!record.easy) return false;
    auto& request = record.request;
    const std::uint64_t limit = EffectiveLimit(record);
    if (limit != request.recvSpeedSet) {
        request.recvSpeedSet = limit;
        curl_easy_setopt(record.easy.get(), CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(limit));
    }
    TRecvBudget& budget = request.recvBudget;
    if (!budget.held) return false;
    if (limit != 0) FillUp(budget, limit);
    if (limit != 0 && budget.bytes <= 0) return true;
    budget.held = false;
    // May hand the held chunk to the write callback at once, which may hold
    // the transfer again.
    curl_easy_pause(record.easy.get(), CURLPAUSE_CONT);
    return budget.held;
}

bool HoldForRecvSpeed(TTransferRecord& record, std::size_t n) {
    const std::uint64_t limit = record.request.recvSpeedSet;
    if (limit == 0) return false;
    TRecvBudget& budget = record.request.recvBudget;
    FillUp(budget, limit);
    if (budget.bytes <= 0) {
        budget.held = true;
        return true;
    }
    budget.bytes -= static_cast<double>(n);
    return false;
}
