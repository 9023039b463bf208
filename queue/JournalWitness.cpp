#include "queue/JournalWitness.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/FdIo.h"
#include "queue/QueueJournal.h"

namespace {

bool SameJob(const JobTexts& a, const JobTexts& b) {
    return a.url == b.url && a.referer == b.referer && a.outFile == b.outFile && a.outFolder == b.outFolder &&
           a.cookie == b.cookie && a.comment == b.comment && a.nameHint == b.nameHint;
}

// True when `after` is `before` less some of its jobs (downloads that
// ended, wherever they stood: with several at once a later one may end
// first), in their order, followed by `tail` when one is given.
bool IsCutOf(const std::vector<JobTexts>& before, const std::vector<JobTexts>& after, const JobTexts* tail) {
    const std::size_t extra = tail ? 1 : 0;
    if (after.size() < extra || after.size() - extra > before.size()) return false;
    const std::size_t kept = after.size() - extra;
    std::size_t matched = 0;
    for (std::size_t i = 0; i < before.size() && matched < kept; ++i)
        if (SameJob(before[i], after[matched])) ++matched;
    return matched == kept && (!tail || SameJob(after.back(), *tail));
}

}  // namespace

bool JournalGainedJob(const std::vector<JobTexts>& before, const std::vector<JobTexts>& after,
                      const JobTexts& job) {
    return IsCutOf(before, after, &job) && !IsCutOf(before, after, nullptr);
}

void JournalWitness::BeforePost() {
    // Non-blocking, and only a regular file counts: nothing at the path may
    // hold the hand-off up.
    before_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (before_ && (::fstat(before_.get(), &st) != 0 || !S_ISREG(st.st_mode))) before_.reset();
    beforeSize_ = before_ ? static_cast<std::size_t>(st.st_size) : 0;
    noted_ = true;
}

bool JournalWitness::GainedJob(const JobTexts& job) {
    if (!noted_) return false;
    std::string beforeBytes;
    // The bytes it held at the post: an intake may have appended since.
    if (before_ && (ReadAll(before_.get(), &beforeBytes, beforeSize_ + 1) != 0 || beforeBytes.size() < beforeSize_))
        return false;
    beforeBytes.resize(beforeSize_);
    const JournalFile after = ReadQueueJournal(path_);
    if (after.error != 0) return false;
    return JournalGainedJob(DecodeQueueJournal(beforeBytes).jobs, after.contents.jobs, job);
}
