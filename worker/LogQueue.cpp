/*
 * Appends lines at the back of a deque and takes them from the front, moving the text.
 */
#include "worker/LogQueue.h"

std::unique_ptr<TLogQueue> logQueue;

void TLogQueue::Append(std::string line, std::uint64_t tag) {
    std::lock_guard<std::mutex> g(lock_);
    lines_.push_back(Entry{std::move(line), tag});
}

bool TLogQueue::TakeFirst(std::string* line, std::uint64_t* tag) {
    std::lock_guard<std::mutex> g(lock_);
    if (lines_.empty()) return false;
    *line = std::move(lines_.front().line);
    // Must be read before pop_front destroys the entry.
    if (tag) *tag = lines_.front().tag;
    lines_.pop_front();
    return true;
}

bool TLogQueue::Empty() const {
    std::lock_guard<std::mutex> g(lock_);
    return lines_.empty();
}

void LogLine(std::uint64_t tag, std::string line) {
    // Until the queue is created, lines are dropped silently.
    if (logQueue) logQueue->Append(std::move(line), tag);
}
