/*
 * Compares a new link's length and version with the kept record and words the first mismatch; a
 * length of 0 is refused, a version missing on either side is not.
 */
#include "downloads/FreshLink.h"

std::string FreshLinkMismatch(const TResumeRecord& kept, std::uint64_t length, const std::string& version) {
    if (length == 0) return "no length";
    if (length != kept.length)
        return "another length: " + std::to_string(length) + " bytes, not " + std::to_string(kept.length);
    if (!version.empty() && !kept.validator.empty() && version != kept.validator)
        return "another version: " + version + ", not " + kept.validator;
    return std::string();
}
