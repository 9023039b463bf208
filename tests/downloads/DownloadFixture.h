#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "downloads/Download.h"
#include "http/TestHttpServer.h"
#include "worker/UThreadCurl.h"

class TDownloadList;

// What the hooks of one download saw: its own log lines (with the
// sequencer state each was said in) and how often each hook was called.
struct DownloadTrace {
    std::vector<std::string> lines;
    std::vector<std::int32_t> statesAtLines;
    int begins = 0;
    int derives = 0;  // the download named its output
    int finishes = 0;
    int ends = 0;
    int refusals = 0;
    bool endedCancelled = false;
    std::int32_t stateAtBegin = SEQ_IDLE - 1;  // none seen
    std::int32_t stateAtDerive = SEQ_IDLE - 1;
};

// The download room on its own, as the window drives it but without Qt: a
// real worker loop, a real test HTTP server on 127.0.0.1, a temporary
// folder, a clock the test moves and a collector of log lines. Each test
// builds its downloads with Attach (or a list with its own hooks) and runs
// them with passes, each after the worker has ended a request.
class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The output folder of every download here.
    std::string OutDir() const { return dir + "/out"; }

    // Gives `d` hooks as a minimal window would: the first step fixes the
    // job to `url` in OutDir() (with `name` when not empty), the finish
    // publishes. What they see goes to `trace`. `d` gets an id of its own
    // (the worker's lines of its requests go to its own log) and is
    // started as the Download button does.
    void Attach(TDownload& d, DownloadTrace& trace, const std::string& url, const std::string& name = "");

    // One pass over `d`, as the window's: the data request's headers are
    // noted before the worker's lines are drained into `log`, then the
    // sequencer steps. Moves the clock by `clockStep` first. Returns
    // whether the download finished in it.
    bool Pass(TDownload& d);
    // Passes over every download in turn, each round after the worker has
    // ended a request that one of them waits for, until all are idle or
    // `stop` holds after a round. Returns the number of rounds, or -1 when
    // a request did not end within the bound or `maxRounds` went by.
    int RunToIdle(const std::vector<TDownload*>& downloads, int maxRounds = 200,
                  const std::function<bool()>& stop = {});
    int RunToIdle(TDownload& d, int maxRounds = 200) { return RunToIdle(std::vector<TDownload*>{&d}, maxRounds); }
    // Waits until `d` has no request in the worker's hands; false after
    // the bound.
    bool WaitRequestEnded(TDownload& d);
    // One pass of `list` as the window runs it, without the writes at its
    // end (SaveDueJournal): every waiting job that has a place dispatched
    // and started, the worker's lines drained into `log` and the list,
    // the downloads stepped.
    void ListPass(TDownloadList& list);

    // The fake clock the downloads' data requests are timed by.
    std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
    std::chrono::milliseconds clockStep{0};

    TestHttpServer http;
    std::unique_ptr<TThreadCurl> worker;
    std::string dir;
    // Every line in the order a window's log would show it: the worker's
    // (drained at each pass) and the downloads' own.
    std::vector<std::string> log;
    // Told each worker line with its record's tag (a list's downloads).
    std::function<void(std::uint64_t tag, const std::string& line)> workerLine;

private:
    void DrainWorkerLog();
    std::vector<TDownload*> attached_;  // by id, from 1
};

// Every process-wide value the download room and the hand-off use, back to
// what a fresh process has.
void ResetProcessState();

// A unique slot name for this test process.
std::string FreshSlotName();

// Waits (polling every 5 ms) until `done` holds; false after `timeout`.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// True when the file at `path` holds exactly `length` bytes of the test
// server's pattern body of `version`.
bool BodyIs(const std::string& path, std::uint64_t length, std::uint64_t version = 0);

// True when `lines` holds `expected` in this order (other lines between
// them allowed); on failure says which line was missing.
::testing::AssertionResult InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected);

// How many of `lines` are `line`, or begin with `prefix`.
int CountOf(const std::vector<std::string>& lines, const std::string& line);
int CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix);
