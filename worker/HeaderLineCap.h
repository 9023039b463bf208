#pragma once
#include <cstdint>

// How many of a response's header lines go to the log: the first
// kMaxLoggedLines, then one line that counts the rest. Every line is still
// read and taken apart; only its log lines are left out. Worker thread only.
class THeaderLineCap {
public:
    // A real header block has a few dozen lines; a server that sends
    // thousands would otherwise flood the log view with them.
    static constexpr int kMaxLoggedLines = 200;

    // Counts one header line; true when it is to be logged. A status line
    // begins a new response: what went unlogged of the one before is
    // logged first.
    bool Take(bool startsResponse, std::uint64_t logTag);

    // Logs "... N more header lines" when N lines went unlogged since the
    // response began, and starts over. Called at the end of a header block
    // and at the end of a request.
    void Flush(std::uint64_t logTag);

private:
    int lines_ = 0;
    int hidden_ = 0;
};
