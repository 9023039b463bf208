/*
 * Computes digests with OpenSSL, over bytes a caller feeds in or over a file read from disk. A
 * TDigest carries its failures in usable_: once a call fails, further bytes are ignored, FinishHex
 * gives an empty string, and Reset tries afresh. DigestOfFile feeds one TDigest piece by piece and
 * turns that empty string into no result.
 */
#include "checksum/Digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/UniqueFd.h"

namespace {

const EVP_MD* MethodOf(TDigestKind kind) {
    switch (kind) {
        case TDigestKind::Sha256: return EVP_sha256();
        case TDigestKind::Sha1: return EVP_sha1();
        case TDigestKind::Md5: return EVP_md5();
    }
    return EVP_sha256();
}

// Reads of a file to digest go in pieces of this size.
constexpr std::size_t kReadPiece = 1 << 20;

}  // namespace

const char* DigestName(TDigestKind kind) {
    switch (kind) {
        case TDigestKind::Sha256: return "SHA-256";
        case TDigestKind::Sha1: return "SHA-1";
        case TDigestKind::Md5: return "MD5";
    }
    return "SHA-256";
}

std::size_t DigestHexLength(TDigestKind kind) {
    switch (kind) {
        case TDigestKind::Sha256: return 64;
        case TDigestKind::Sha1: return 40;
        case TDigestKind::Md5: return 32;
    }
    return 64;
}

void TDigest::TFree::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

TDigest::TDigest(TDigestKind kind) : kind_(kind), ctx_(EVP_MD_CTX_new()) {
    Reset();
}

TDigest::~TDigest() = default;
TDigest::TDigest(TDigest&&) noexcept = default;
TDigest& TDigest::operator=(TDigest&&) noexcept = default;

void TDigest::Reset() {
    // A context that could not be allocated is null and stops the test here, before OpenSSL sees
    // it.
    usable_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), MethodOf(kind_), nullptr) == 1;
}

void TDigest::Update(const void* data, std::size_t n) {
    if (usable_ && n > 0) usable_ = EVP_DigestUpdate(ctx_.get(), data, n) == 1;
}

std::string TDigest::FinishHex() {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const bool done = usable_ && EVP_DigestFinal_ex(ctx_.get(), value, &size) == 1;
    // Comes before the test of `done`, so the object is ready for new bytes after a failure too;
    // the digest is already in `value`.
    Reset();
    if (!done) return std::string();
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: the byte 0xa5 gives 'a' (10), then '5'.
        hex += kDigits[value[i] >> 4];
        hex += kDigits[value[i] & 0x0f];
    }
    return hex;
}

std::optional<std::string> DigestOfFile(const std::string& path, TDigestKind kind, const std::atomic<bool>* stop) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the
    // S_ISREG test then refuses.
    TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    TDigest digest(kind);
    std::vector<char> piece(kReadPiece);
    for (;;) {
        // Asked before each read, so a stop waits for one piece at most.
        if (stop && stop->load()) return std::nullopt;
        const ssize_t got = ::read(fd.get(), piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        digest.Update(piece.data(), static_cast<std::size_t>(got));
    }
    std::string hex = digest.FinishHex();
    if (hex.empty()) return std::nullopt;
    return hex;
}
