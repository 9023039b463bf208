#pragma once
#include <cstdint>
#include <string>

#include "storage/ResumeRecord.h"

// Whether the bytes on disk are kept for a download given a fresh link
// ("Change link..."): the new link's header answer must name the same
// length as the bytes' record, and the same version where both have one (a
// mirror may send no ETag, or the old link may have had none). Pure.

// Empty when the bytes are kept; else why not, for the log ("another
// length: 5000 bytes, not 4000").
std::string FreshLinkMismatch(const TResumeRecord& kept, std::uint64_t length, const std::string& version);
