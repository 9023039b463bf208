#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checksum/DigestText.h"

// A download's checksums: the digests of its published body (computed as
// the body was written), the digest its job asked to be checked, and the
// verdict of the last check. The row shows them; nothing here is a widget.
struct TDownloadChecksum {
    using TDigests = std::vector<std::pair<TDigestKind, std::string>>;
    // Of the published body, SHA-256 first; empty while none is known.
    TDigests digests;
    // How many of the body's bytes were read back from the file for them:
    // those kept from before a resume; none for a body fetched in one go.
    std::uint64_t readBack = 0;
    // The digest the job came with (the client's --checksum), checked at
    // the finish; a body that does not match ends the download as failed.
    std::optional<TExpectedDigest> given;

    enum class Verdict { None, Checking, Matches, DoesNotMatch, Unknown };
    Verdict verdict = Verdict::None;
    // kChecksumMatches, kChecksumDiffers, or why no verdict could be had.
    std::string words;

    // The SHA-256 of the body; empty while none is known.
    std::string Sha256() const;
    // The digest of that kind, if it was computed.
    std::optional<std::string> DigestOf(TDigestKind kind) const;
    // Sets the verdict of `expected` against the digests known; false
    // (nothing set) when its kind was not computed.
    bool Judge(const TExpectedDigest& expected);
    // Sets the verdict of `expected` against `actual`, a digest of its
    // kind; an empty `actual` gives Unknown with `why`.
    void JudgeWith(const TExpectedDigest& expected, const std::string& actual, const std::string& why);
};

inline constexpr const char* kChecksumMatches = "checksum matches";
inline constexpr const char* kChecksumDiffers = "checksum DOES NOT match";
