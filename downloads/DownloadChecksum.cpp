/*
 * Looks up a body's digests by kind and compares one with an expected digest, setting the verdict
 * and its words together.
 */
#include "downloads/DownloadChecksum.h"

std::string TDownloadChecksum::Sha256() const {
    return DigestOf(TDigestKind::Sha256).value_or(std::string());
}

std::optional<std::string> TDownloadChecksum::DigestOf(TDigestKind kind) const {
    for (const auto& [known, hex] : digests)
        if (known == kind) return hex;
    return std::nullopt;
}

bool TDownloadChecksum::Judge(const TExpectedDigest& expected) {
    const auto actual = DigestOf(expected.kind);
    if (!actual) return false;
    JudgeWith(expected, *actual, std::string());
    return true;
}

void TDownloadChecksum::JudgeWith(const TExpectedDigest& expected, const std::string& actual,
                                  const std::string& why) {
    // This comes before the comparison because an empty digest would differ from the expected hex
    // and be reported as a mismatch, when in truth nothing could be compared.
    if (actual.empty()) {
        verdict = Verdict::Unknown;
        words = why.empty() ? std::string("checksum could not be computed") : why;
        return;
    }
    const bool same = actual == expected.hex;
    verdict = same ? Verdict::Matches : Verdict::DoesNotMatch;
    words = same ? kChecksumMatches : kChecksumDiffers;
}
