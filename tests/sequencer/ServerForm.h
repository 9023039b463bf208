#pragma once
#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "handoff/JobRecord.h"
#include "window/UMain.h"

// Readable failure messages for window texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Every process-wide value of start-up, the window and the sequencer back
// to what a fresh process has.
void ResetProcessState();

// A unique slot name for this test process, also set as HOPVANE_SLOT_NAME
// so that the window's other per-slot places are the test's own; removed
// again (with those places) by RemoveSlot.
std::string FreshSlotName();
void RemoveSlot(const std::string& name);

// Waits (polling every 5 ms) until `done` holds; false after `timeout`.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A window as the server's process has it after start-up and show: the
// slot created and served by this process, the job queue, the log queue
// and the real worker. Timer1 is held still and the wake-ups are off: the
// test drives the passes by calling Timer1Timer, waiting for the worker
// between them.
class ServerForm : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs before the window exists (as a starting server queues its own job).
    virtual void BeforeForm() {}
    // Runs after the window is built and its files are pointed into `dir`,
    // before its show: a test lays out what the start finds there.
    virtual void BeforeShow() {}

    void Tick() { form->Timer1Timer(); }
    // Waits until the worker has no command pending (the posted request has
    // ended); fails the test after 10 s.
    void WaitWorkerIdle();
    // Ticks, waiting for the worker after each, until the sequencer is idle
    // and ready again. Returns the number of ticks, or -1 after maxTicks.
    int RunToIdle(int maxTicks = 60);
    // Ticks until no download runs and no job waits (each job dispatched
    // in turn); fails the test when one does not end.
    void RunAll();
    // Closes the window and makes a new one over the same folder, as a
    // restart has it: its show takes the journal and the rows back.
    // `beforeShow` runs between the two.
    void RestartWindow(const std::function<void()>& beforeShow = {});
    // Starts a download of `url` as the Download button does.
    void Download(const std::string& url);
    // Posts a job into the slot as a client does.
    // The server's watcher may take it in at once: `shape` changes the
    // record before it is posted.
    void Post(const JobTexts& job, const std::function<void(JobRecord&)>& shape = {});

    // While held, the worker takes no command: it waits when it has seen
    // one, before anything of it runs, until the release.
    void HoldWorkerCommands();
    void ReleaseWorkerCommands();
    // Drops the lines the worker has queued and no drain has taken yet.
    void DiscardWorkerLog();
    // Lines appended to Memo1 since SetUp.
    QStringList NewLog() const;
    std::string OutDir() const { return dir + "/out"; }

    std::string dir;
    std::string slotName;
    std::unique_ptr<TForm1> form;

private:
    qsizetype initialLines_ = 0;
    std::shared_ptr<struct CommandGate> gate_;
};

// True when the file at `path` holds exactly `length` bytes of the test
// HTTP server's pattern body (of that version, TestRoute::version).
bool BodyIs(const std::string& path, std::uint64_t length, std::uint64_t version = 0);

// True when `lines` holds `expected` in this order (other lines between
// them allowed); on failure says which line was missing.
::testing::AssertionResult InOrder(const QStringList& lines, const QStringList& expected);
