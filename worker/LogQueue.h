#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// Log lines passed from the worker thread to the GUI thread, in order.
// Each carries the log tag of the transfer record it is about (0: none),
// so the GUI can give it to its download. Every access holds the queue's
// lock.
class TLogQueue {
public:
    void Append(std::string line, std::uint64_t tag = 0);
    // Takes the first line off (and its tag, when asked); false when the
    // queue is empty.
    bool TakeFirst(std::string* line, std::uint64_t* tag = nullptr);
    bool Empty() const;

private:
    struct Entry {
        std::string line;
        std::uint64_t tag;
    };
    mutable std::mutex lock_;
    std::deque<Entry> lines_;
};

// The process's log queue: created by the window at show, before the
// worker exists, and kept until the process ends.
extern std::unique_ptr<TLogQueue> logQueue;

// Appends to logQueue when it exists; `tag` is the record's logTag.
void LogLine(std::uint64_t tag, std::string line);
