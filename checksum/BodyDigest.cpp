#include "checksum/BodyDigest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::size_t kReadPiece = 1 << 20;

}  // namespace

TBodyDigest::TBodyDigest(std::optional<TDigestKind> extra) {
    digests_.emplace_back(TDigestKind::Sha256);
    if (extra && *extra != TDigestKind::Sha256) digests_.emplace_back(*extra);
}

void TBodyDigest::Keep(std::uint64_t bytes) {
    kept_ = bytes;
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
    if (offset < covered_) {
        // Bytes already in the digest are being replaced: what lies before
        // this write is on disk as it stands, and is read back from there.
        StartOver();
        kept_ = offset;
    }
    // Only bytes known to be written may be read back: those kept and the
    // writes that continue them. A gap beyond them is left to Finish, when
    // the file is whole.
    if (offset <= kept_) kept_ = std::max(kept_, offset + n);
    if (offset > covered_) CatchUp(fd, std::min(offset, kept_), kCatchUpPerWrite);
    if (offset == covered_) Add(data, n);
}

bool TBodyDigest::CatchUp(int fd, std::uint64_t to, std::uint64_t budget) {
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, to - covered_)));
    while (covered_ < to && budget > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({piece.size(), to - covered_, budget}));
        const ssize_t got = ::pread(fd, piece.data(), want, static_cast<off_t>(covered_));
        if (got < 0 && errno == EINTR) continue;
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
        if (hex.empty()) return {};
        result.emplace_back(digest.kind(), std::move(hex));
    }
    covered_ = 0;
    return result;
}
