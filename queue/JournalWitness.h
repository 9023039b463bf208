#pragma once
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "handoff/PostWitness.h"

// The queue journal as a client's witness of its hand-off (PostWitness).
//
// Between a client's post and the server's death the journal changes only
// at its ends: downloads that end leave it from the front, and the intake
// of this post (the one post in flight: the client holds the writer lock)
// appends the job at the back. So the journal after the death is the one
// before with some jobs gone from the front, plus, when the intake wrote,
// the job at the end. The journal before is kept open from the post on,
// with its length then, so it can be read as it stood even after a rename
// has replaced it or an intake has appended the job to it.
class JournalWitness : public PostWitness {
public:
    explicit JournalWitness(std::string journalPath) : path_(std::move(journalPath)) {}
    void BeforePost() override;
    bool GainedJob(const JobTexts& job) override;

private:
    std::string path_;
    TUniqueFd before_;  // the journal as it stood at the post; none when absent
    std::size_t beforeSize_ = 0;  // its length then
    bool noted_ = false;
};

// The decision, pure: true when `after` is `before` less some of its jobs
// (in their order) plus `job` at its end, and cannot be `before` less some
// of its jobs alone (which it can when a job the same as `job` is left).
bool JournalGainedJob(const std::vector<JobTexts>& before, const std::vector<JobTexts>& after,
                      const JobTexts& job);
