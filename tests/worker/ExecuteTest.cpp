// The worker loop: taking commands, ignoring unknown ones, stopping.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>

#include "WorkerFixture.h"
#include "base/EventFd.h"

namespace {

using Loop = WorkerFixture;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// poll gives 1 when this one descriptor has an event, 0 when the time is up and -1 on error, so a
// time-out and an error both read as false. A timeoutMs of 0 asks about the present moment without
// waiting.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

TEST_F(Loop, UnknownCommandIsNeverTakenNorCleared) {
    Load(server.Url("/x"), "", "");
    worker->command.store(7);
    worker->Resume();
    // With a sleep of 100 ms after each pass, 350 ms give the loop about three chances to see the
    // 7, so the checks below are not made before it looked.
    std::this_thread::sleep_for(milliseconds(350));
    EXPECT_EQ(worker->running.load(), 1);
    EXPECT_EQ(worker->command.load(), 7);
    EXPECT_EQ(worker->step.load(), 0);
    EXPECT_EQ(worker->status.load(), 0);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(Readable(worker->RequestEnded().fd(), 0));
}

TEST(LoopStart, FirstCommandIsTakenWithoutSleepingFirst) {
    // The loop sleeps 100 ms after each pass; a first pass taken at once
    // shows well under that. Retried so that a slow scheduler cannot fail it.
    bool fast = false;
    // Each attempt needs a worker of its own, because only a new thread has a first pass. One fast
    // attempt is enough.
    for (int attempt = 0; attempt < 3 && !fast; ++attempt) {
        TThreadCurl worker(true);
        worker.SetJob("", "", "");
        worker.failed.store(1);  // the request then ends without network
        worker.command.store(STEP_DOWNLOAD_HEADER);
        const auto start = steady_clock::now();
        worker.Resume();
        EXPECT_TRUE(WaitUntil([&] { return worker.command.load() == STEP_NONE; }, std::chrono::seconds(5)));
        // The limit lies below the 100 ms sleep: a loop that slept before its first look could not
        // get under it in any of the three attempts.
        fast = steady_clock::now() - start < milliseconds(90);
        EXPECT_EQ(worker.step.load(), STEP_DOWNLOAD_HEADER);
        EXPECT_EQ(worker.status.load(), CURL_TERMINATED);
        worker.Stop();
        // The thread has to be over before the worker goes out of scope at the end of the attempt.
        EXPECT_TRUE(worker.WaitFor(2000));
    }
    EXPECT_TRUE(fast);
}

TEST_F(Loop, LaterCommandsAreTakenOnTheRunningThread) {
    server.SetRoute("/a", TestRoute::Pattern(10));
    Load(server.Url("/a"), "", "");
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    worker->Resume();  // no effect on a running thread
    ASSERT_TRUE(RunCommand(STEP_DOWNLOAD_DATA_FIRST));
    EXPECT_EQ(worker->step.load(), STEP_DOWNLOAD_DATA_FIRST);
    EXPECT_EQ(worker->lastByte.load(), 10u);
    // One request for each command: the HEAD, then the GET of the 10 bytes.
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(Loop, EachRequestEndIsSignalledOnceTheCommandIsCleared) {
    server.SetRoute("/a", TestRoute::Pattern(10));
    Load(server.Url("/a"), "", "");
    TEventFd& ended = worker->RequestEnded();
    ASSERT_GE(ended.fd(), 0);
    // Nothing has been signalled yet, so a true from Clear() further down can only come from the
    // command just run.
    EXPECT_FALSE(ended.Clear());
    for (std::int32_t cmd : {STEP_DOWNLOAD_HEADER, STEP_DOWNLOAD_DATA_FIRST}) {
        worker->PostCommand(cmd);
        worker->Resume();
        ASSERT_TRUE(Readable(ended.fd(), 20000)) << "no signal after command " << cmd;
        // What the signal promises: the request is over and its facts are final.
        EXPECT_EQ(worker->command.load(std::memory_order_acquire), STEP_NONE);
        EXPECT_EQ(worker->status.load(std::memory_order_acquire), CURL_TERMINATED);
        EXPECT_EQ(worker->step.load(), cmd);
        EXPECT_TRUE(ended.Clear());
        // Clear() used up the signal, and no second one follows for the same request. Otherwise
        // the next round could wake on a stale signal before its own command was over.
        EXPECT_FALSE(Readable(ended.fd(), 0));
    }
    EXPECT_EQ(worker->lastByte.load(), 10u);
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(Loop, StopWhileIdleEndsWithinAPass) {
    worker->Resume();
    ASSERT_TRUE(WaitUntil([&] { return worker->running.load() == 1; }, std::chrono::seconds(5)));
    // Longer than one sleep of the loop, so Stop() meets a loop that has already gone round
    // without work.
    std::this_thread::sleep_for(milliseconds(150));
    const auto start = steady_clock::now();
    worker->Stop();
    ASSERT_TRUE(worker->WaitFor(2000));
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
    EXPECT_EQ(worker->running.load(), 0);
}

TEST_F(Loop, StopBeforeStartLeavesTheThreadUnstarted) {
    worker->Stop();
    EXPECT_FALSE(worker->Started());
    // Waiting for a thread that was never started succeeds and does not use up its time.
    EXPECT_TRUE(worker->WaitFor(10));
}

TEST_F(Loop, StopJustBeforeTheFirstPassIsNotLost) {
    Load(server.Url("/x"), "", "");
    worker->command.store(STEP_DOWNLOAD_HEADER);
    // Both a command and the stop are pending when the thread starts. The stop must win: step
    // stays 0 and the server sees nothing.
    worker->Stop();
    worker->Resume();
    ASSERT_TRUE(worker->WaitFor(2000));
    EXPECT_EQ(worker->running.load(), 0);
    EXPECT_EQ(worker->step.load(), 0);
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
