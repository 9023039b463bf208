#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

// The message digests a checksum can be given in. SHA-256 is the one every
// download computes; SHA-1 and MD5 are still what many sites publish.
enum class TDigestKind { Sha256, Sha1, Md5 };

// "SHA-256", "SHA-1", "MD5".
const char* DigestName(TDigestKind kind);
// The number of hexadecimal digits of a digest: 64, 40, 32.
std::size_t DigestHexLength(TDigestKind kind);

// One running digest over OpenSSL's EVP interface: bytes go in with
// Update, FinishHex gives the lower-case hexadecimal digest and starts over.
// An allocation that failed leaves it unusable: FinishHex then gives "".
class TDigest {
public:
    explicit TDigest(TDigestKind kind);
    ~TDigest();
    TDigest(TDigest&&) noexcept;
    TDigest& operator=(TDigest&&) noexcept;

    TDigestKind kind() const { return kind_; }
    void Update(const void* data, std::size_t n);
    std::string FinishHex();
    // Forgets the bytes given so far.
    void Reset();

private:
    struct TFree {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    TDigestKind kind_;
    std::unique_ptr<evp_md_ctx_st, TFree> ctx_;
    bool usable_ = false;
};

// The digest of the whole regular file at `path` (never through a link);
// none when it cannot be read, or when `stop` is set meanwhile.
std::optional<std::string> DigestOfFile(const std::string& path, TDigestKind kind,
                                        const std::atomic<bool>* stop = nullptr);
