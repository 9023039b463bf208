#include "worker/LogQueue.h"

std::unique_ptr<TLogQueue> logQueue;

void TLogQueue::Append(std::string line) {
    std::lock_guard<std::mutex> g(lock_);
    lines_.push_back(std::move(line));
}

bool TLogQueue::TakeFirst(std::string* line) {
    std::lock_guard<std::mutex> g(lock_);
    if (lines_.empty()) return false;
    *line = std::move(lines_.front());
    lines_.pop_front();
    return true;
}

bool TLogQueue::Empty() const {
    std::lock_guard<std::mutex> g(lock_);
    return lines_.empty();
}

void LogLine(std::string line) {
    if (logQueue) logQueue->Append(std::move(line));
}
