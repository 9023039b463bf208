/*
 * Computes digests of a file while it is being written, even when the writes come out of order.
 * covered_ is the length of the prefix already fed to the digests, and written_ holds the merged
 * runs known to be written. Wrote feeds data that continues the prefix straight in and reads
 * earlier bytes back from the file; Finish reads what is left and gives the hex texts.
 */
#include "checksum/BodyDigest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::size_t kReadPiece = 1 << 20;

}  // namespace

TBodyDigest::TBodyDigest(std::optional<TDigestKind> extra) {
    digests_.emplace_back(TDigestKind::Sha256);
    // Asking for SHA-256 as the extra kind does not compute it twice.
    if (extra && *extra != TDigestKind::Sha256) digests_.emplace_back(*extra);
}

void TBodyDigest::Keep(std::uint64_t first, std::uint64_t end) {
    if (first < end) NoteWritten(first, end);
}

void TBodyDigest::NoteWritten(std::uint64_t first, std::uint64_t end) {
    // Runs are half-open and kept apart by gaps. With 0-100 and 200-300 held, noting 100-200 first
    // joins the run before it, then absorbs the one after, leaving 0-300.
    auto next = written_.upper_bound(first);
    if (next != written_.begin()) {
        auto before = std::prev(next);
        if (before->second >= first) {
            first = before->first;
            end = std::max(end, before->second);
            written_.erase(before);
        }
    }
    for (next = written_.lower_bound(first); next != written_.end() && next->first <= end;) {
        end = std::max(end, next->second);
        next = written_.erase(next);
    }
    written_[first] = end;
}

std::uint64_t TBodyDigest::WrittenUpFrom(std::uint64_t at) const {
    auto next = written_.upper_bound(at);
    if (next == written_.begin()) return at;
    const auto& run = *std::prev(next);
    return run.second > at ? run.second : at;
}

void TBodyDigest::Add(const char* data, std::size_t n) {
    for (TDigest& digest : digests_) digest.Update(data, n);
    covered_ += n;
}

void TBodyDigest::StartOver() {
    for (TDigest& digest : digests_) digest.Reset();
    covered_ = 0;
}

void TBodyDigest::Wrote(int fd, const char* data, std::size_t n, std::uint64_t offset) {
    // Bytes already in the digest are being replaced: it starts over, and
    // what lies before this write is read back from the file as it stands.
    if (offset < covered_) StartOver();
    NoteWritten(offset, offset + n);
    // Only bytes known to be written are read back; a gap is left to
    // Finish, when the file is whole.
    if (offset > covered_) CatchUp(fd, std::min(offset, WrittenUpFrom(covered_)), kCatchUpPerWrite);
    // Not reached while a gap or the read-back budget leaves the digest behind; this data is then
    // read from the file later.
    if (offset == covered_) Add(data, n);
}

bool TBodyDigest::CatchUp(int fd, std::uint64_t to, std::uint64_t budget) {
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, to - covered_)));
    while (covered_ < to && budget > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({piece.size(), to - covered_, budget}));
        const ssize_t got = ::pread(fd, piece.data(), want, static_cast<off_t>(covered_));
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 means the file ends before `to`. What was read until then stays counted in
        // covered_.
        if (got <= 0) return false;
        readBack_ += static_cast<std::uint64_t>(got);
        budget -= std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(got));
        Add(piece.data(), static_cast<std::size_t>(got));
    }
    return covered_ >= to;
}

std::vector<std::pair<TDigestKind, std::string>> TBodyDigest::Finish(int fd, std::uint64_t length) {
    std::vector<std::pair<TDigestKind, std::string>> result;
    if (covered_ > length) StartOver();  // the file was cut below what the stream saw
    if (!CatchUp(fd, length, length - covered_) && covered_ != length) return result;
    for (TDigest& digest : digests_) {
        std::string hex = digest.FinishHex();
        // One digest that cannot be finished empties the whole result, so no partial set is
        // returned.
        if (hex.empty()) return {};
        result.emplace_back(digest.kind(), std::move(hex));
    }
    covered_ = 0;
    return result;
}
