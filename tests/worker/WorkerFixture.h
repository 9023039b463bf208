#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/TestHttpServer.h"
#include "worker/UThreadCurl.h"

// A worker thread, a fresh logQueue and a test HTTP server, plus a small
// stand-in for the sequencer that posts commands and waits for their end.
class WorkerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // SetJob, then the fixture's output file as the worker's output.
    void Load(const std::string& url, const std::string& referer = "", const std::string& cookie = "");

    // Posts `cmd`, starts the thread if needed and waits until the worker
    // has cleared the command; false on time-out.
    bool RunCommand(std::int32_t cmd, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // SetJob, the header step, the first data step, then resumes while the
    // body is short of contentLength (at most maxResumes). Returns the
    // number of data requests made.
    int Download(const std::string& url, const std::string& referer = "", const std::string& cookie = "",
                 int maxResumes = 20);

    // All log lines so far (drains the queue into the record).
    const std::vector<std::string>& Log();
    std::vector<std::string> LinesStartingWith(const std::string& prefix);
    bool Logged(const std::string& line);

    // Empty when the first `n` bytes of the output file are the pattern
    // body of `version` (read in pieces, never whole).
    std::string CheckBody(std::uint64_t n, std::uint64_t version = 0);
    // The output file's first `n` bytes; its size.
    std::string Stored(std::uint64_t n);
    std::uint64_t StoredSize();

    TestHttpServer server;
    std::unique_ptr<TThreadCurl> worker;
    std::string dir;
    int outputFd = -1;

private:
    std::vector<std::string> log_;
};

// True when `pred` becomes true within `timeout` (polled every 5 ms).
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
