#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// Log lines passed from the worker thread to the GUI thread, in order.
// Every access holds the queue's lock.
class TLogQueue {
public:
    void Append(std::string line);
    // Takes the first line off; false when the queue is empty.
    bool TakeFirst(std::string* line);
    bool Empty() const;

private:
    mutable std::mutex lock_;
    std::deque<std::string> lines_;
};

// The process's log queue: created by the window at show, before the
// worker exists, and kept until the process ends.
extern std::unique_ptr<TLogQueue> logQueue;

// Appends to logQueue when it exists.
void LogLine(std::string line);
