/*
 * Builds a job from the texts of a bus call, using a table that ties each option key to a member
 * of JobTexts. Keys are matched before the paths are judged, so an unknown key is reported ahead
 * of a bad path, and the shared job checks come last.
 */
#include "bus/BusJob.h"

#include "handoff/JobTextCheck.h"

namespace {

struct BusOption {
    const char* key;
    std::string JobTexts::*text;
};

const BusOption kOptions[] = {
    {"file", &JobTexts::outFile},    {"folder", &JobTexts::outFolder}, {"name", &JobTexts::nameHint},
    {"referer", &JobTexts::referer}, {"cookie", &JobTexts::cookie},    {"comment", &JobTexts::comment},
    // As --checksum takes it ("sha256:HEX", "sha256=HEX" or bare HEX); the
    // job's checks below refuse a malformed one.
    {"checksum", &JobTexts::checksum},
};

}  // namespace

std::string JobFromBusOptions(const std::string& url, const std::map<std::string, std::string>& options,
                              JobTexts* job) {
    *job = JobTexts();
    job->url = url;
    for (const auto& [key, value] : options) {
        const BusOption* known = nullptr;
        for (const BusOption& option : kOptions)
            if (key == option.key) known = &option;
        if (!known) return "unknown option \"" + key + "\"";
        (*job).*(known->text) = value;
    }
    if (job->url.empty()) return "the URL is empty";
    if (!job->outFolder.empty() && job->outFolder[0] != '/') return "folder is not an absolute path";
    // Here "a.iso" passes as a bare name and "/tmp/a.iso" as an absolute path, while "sub/a.iso"
    // is refused.
    if (job->outFile.find('/') != std::string::npos && job->outFile[0] != '/')
        return "file is a relative path (give a name, or an absolute path)";
    return RefusalOfJob(*job);
}
