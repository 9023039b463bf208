/*
 * Vets a job's texts and makes its paths absolute. RefusalOfJob goes through the field sizes, then
 * the header bytes, then the checksum, and returns the first complaint it meets; AnchorJobPaths
 * rewrites the folder and file texts in place. Nothing is kept between calls.
 */
#include "handoff/JobTextCheck.h"

#include "checksum/DigestText.h"

namespace {

struct FieldLimit {
    const char* what;  // as the user gave it
    std::string JobTexts::*text;
    std::size_t maxBytes;
};

// The checksum has no row: its room depends on the comment, so RefusalOfJob weighs the two
// together.
const FieldLimit kLimits[] = {
    {"the URL", &JobTexts::url, sizeof(JobRecord::url) - 1},
    {"-r (referer)", &JobTexts::referer, sizeof(JobRecord::referer) - 1},
    {"-o (output file)", &JobTexts::outFile, sizeof(JobRecord::outFile) - 1},
    {"-d (output folder)", &JobTexts::outFolder, sizeof(JobRecord::outFolder) - 1},
    {"-k (cookie)", &JobTexts::cookie, sizeof(JobRecord::cookie) - 1},
    {"-m (comment)", &JobTexts::comment, sizeof(JobRecord::comment) - 1},
    {"-f (name hint)", &JobTexts::nameHint, sizeof(JobRecord::nameHint) - 1},
};

// With workDir "/w", "a/b" becomes "/w/a/b"; with "/" it becomes "/a/b", without a doubled slash.
std::string Anchored(const std::string& path, const std::string& workDir) {
    if (path.empty() || path[0] == '/') return path;
    return workDir.ends_with('/') ? workDir + path : workDir + "/" + path;
}

}  // namespace

bool IsSafeHeaderValue(std::string_view value) {
    // The length 3 is given because a view made from the bare literal would end before its NUL and
    // let that byte through.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string RefusalOfJob(const JobTexts& job) {
    for (const FieldLimit& f : kLimits) {
        if ((job.*f.text).size() > f.maxBytes)
            return std::string(f.what) + " is longer than " + std::to_string(f.maxBytes) + " bytes";
    }
    if (!IsSafeHeaderValue(job.referer)) return "-r (referer) holds a CR, LF or NUL byte";
    if (!IsSafeHeaderValue(job.cookie)) return "-k (cookie) holds a CR, LF or NUL byte";
    if (!job.checksum.empty()) {
        std::string why;
        if (!ParseDigestText(job.checksum, &why)) return "--checksum: " + why;
        if (!ChecksumFits(job.comment, job.checksum)) return "-m (comment) leaves no room for --checksum";
    }
    return {};
}

void AnchorJobPaths(JobTexts& job, const std::string& workDir) {
    job.outFolder = Anchored(job.outFolder, workDir);
    if (job.outFile.find('/') != std::string::npos) job.outFile = Anchored(job.outFile, workDir);
}
