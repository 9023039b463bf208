/*
 * Runs the real window, sequencer and worker inside a test process, with the test deciding when
 * each pass happens. SetUp builds the process-wide state first and the window on top of it, then
 * stops the timer and puts a gate in the worker's path. A test clicks or posts a job, then
 * alternates ticks with waits for the worker's command to return to STEP_NONE. TearDown opens the
 * gate, closes the window, and deletes the worker before the shared state is reset.
 */
#include "ServerForm.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/SharedMemory.h"
#include "handoff/ProcessState.h"
#include "handoff/StatusFolder.h"
#include "http/TestBody.h"
#include "support/ProcessRunner.h"
#include "ui/TextCodec.h"
#include "downloads/DownloadJob.h"
#include "downloads/SequencerState.h"
#include "worker/LogQueue.h"
#include "worker/UThreadCurl.h"

// Shared by the test thread and the worker. `held` is read and written only under `lock`.
struct CommandGate {
    std::mutex lock;
    std::condition_variable opened;
    bool held = false;
};

void ResetProcessState() {
    jobQueue.reset();
    slotView = nullptr;
    createdSlot = 0;
    instanceRole = ROLE_NONE;
    serverRequested = 0;
    exitCode = 0;
    logQueue.reset();
}

std::string FreshSlotName() {
    // The process id keeps parallel test processes apart and the counter keeps calls within one
    // process apart: the first two calls in process 4711 end in 4711_0 and 4711_1.
    static std::atomic<int> counter{0};
    const std::string name = "HOPVANE_SEQ_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    // What the window finds by the slot's name (its status folder) must be
    // this test's too, never the user's.
    setenv("HOPVANE_SLOT_NAME", name.c_str(), 1);
    return name;
}

void RemoveSlot(const std::string& name) {
    NamedSharedMemory::Remove(name);
    RemoveTree(StatusFolder::PathFor(name));
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds returns without
    // sleeping, and even a zero timeout tests it once.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ServerForm::SetUp() {
    ResetProcessState();
    dir = MakeTempDir("hopvane-seq");
    slotName = FreshSlotName();
    ASSERT_TRUE(jobSlot.Open(slotName));
    // The slot must be new: one that already existed could bring in another run's state.
    ASSERT_TRUE(jobSlot.created());
    createdSlot = 1;
    instanceRole = ROLE_SERVER;
    slotView = jobSlot.view();
    jobQueue = std::make_unique<JobQueue>();
    BeforeForm();
    form = std::make_unique<TForm1>();
    // Both paths must be set before FormShow, so that the start works with files in the test's own
    // folder.
    form->settingsPath = From8Bit(dir + "/hopvane.ini");
    form->historyPath = From8Bit(dir + "/hopvane.mru");
    BeforeShow();
    form->FormShow();
    form->Timer1.SetEnabled(false);
    form->SetWakeUpsEnabled(false);
    gate_ = std::make_shared<CommandGate>();
    // The hook copies the shared pointer, so the gate lives as long as the hook does. When nothing
    // is held, the predicate is true at once and the worker goes straight on.
    form->Downloads().transferSettings.onCommandTaken = [gate = gate_](std::int32_t) {
        std::unique_lock<std::mutex> g(gate->lock);
        gate->opened.wait(g, [&] { return !gate->held; });
    };
    form->edOutFolder.SetText(From8Bit(OutDir()));
    form->edOutfile.SetText(QString());
    // Read last, so lines written during start-up do not appear in NewLog.
    initialLines_ = form->Memo1.Lines().size();
}

void ServerForm::TearDown() {
    // Comes first because a worker waiting at the gate could not end. GoogleTest also calls
    // TearDown after a fatal failure in SetUp, so the gate and the form may still be null here.
    ReleaseWorkerCommands();
    if (form && !form->Closed()) form->FormClose();
    if (form) {
        // The pointer is copied out because it cannot be read once the form is gone. The worker is
        // deleted separately, after the form.
        TThreadCurl* worker = form->threadCurl;
        form.reset();
        delete worker;
    }
    RemoveSlot(slotName);
    RemoveTree(dir);
    ResetProcessState();
}

void ServerForm::WaitWorkerIdle() {
    TTransferRecord* w = &form->Downloads().Current().Record();
    ASSERT_TRUE(Eventually([w] { return w->command.load() == STEP_NONE; })) << "worker still busy";
}

int ServerForm::RunToIdle(int maxTicks) {
    for (int ticks = 1; ticks <= maxTicks; ++ticks) {
        Tick();
        // Tested before waiting for the worker, so the final tick returns at once. A worker that
        // stays busy past the timeout gives -1, just as running out of ticks does.
        if (form->Downloads().Current().seqState == SEQ_IDLE && form->Downloads().readyForNext) return ticks;
        TTransferRecord* w = &form->Downloads().Current().Record();
        if (!Eventually([w] { return w->command.load() == STEP_NONE; })) return -1;
    }
    return -1;
}

void ServerForm::RunAll() {
    for (int n = 0; n < 10; ++n) {
        ASSERT_GE(RunToIdle(), 0) << "a download did not end";
        if (form->Downloads().WaitingCount() == 0) return;
        Tick();  // dispatches the next job
    }
}

void ServerForm::RestartWindow(const std::function<void()>& beforeShow) {
    // Takes the old window down in the same order as TearDown, but leaves the slot, the job queue
    // and the folder in place for the new one.
    form->FormClose();
    TThreadCurl* worker = form->threadCurl;
    form.reset();
    delete worker;
    form = std::make_unique<TForm1>();
    form->settingsPath = From8Bit(dir + "/hopvane.ini");
    form->historyPath = From8Bit(dir + "/hopvane.mru");
    if (beforeShow) beforeShow();
    form->FormShow();
    form->Timer1.SetEnabled(false);
    form->SetWakeUpsEnabled(false);
    form->edOutFolder.SetText(From8Bit(OutDir()));
}

void ServerForm::Download(const std::string& url) {
    form->ComboBox1.SetText(From8Bit(url));
    form->btDownload.Click();
}

void ServerForm::Post(const JobTexts& job, const std::function<void(JobRecord&)>& shape) {
    ASSERT_EQ(jobSlot.LoadState(), SLOT_FREE);
    WriteJobTexts(*slotView, job);
    if (shape) shape(*slotView);
    // The state is stored last because it hands the record over: the texts and the changes made by
    // `shape` must be complete by then.
    jobSlot.StoreState(SLOT_POSTED);
}

void ServerForm::HoldWorkerCommands() {
    std::lock_guard<std::mutex> g(gate_->lock);
    gate_->held = true;
}

void ServerForm::ReleaseWorkerCommands() {
    if (!gate_) return;
    {
        // Changed under the lock so that a worker just about to wait cannot miss the wake-up.
        std::lock_guard<std::mutex> g(gate_->lock);
        gate_->held = false;
    }
    gate_->opened.notify_all();
}

void ServerForm::DiscardWorkerLog() {
    std::string line;
    while (logQueue && logQueue->TakeFirst(&line)) {
    }
}

QStringList ServerForm::NewLog() const {
    return form->Memo1.Lines().mid(initialLines_);
}

::testing::AssertionResult InOrder(const QStringList& lines, const QStringList& expected) {
    qsizetype at = 0;
    for (const QString& want : expected) {
        while (at < lines.size() && lines[at] != want) ++at;
        if (at == lines.size())
            return ::testing::AssertionFailure()
                   << "missing, or out of order: \"" << want.toStdString() << "\"\nlog:\n"
                   << lines.join(QLatin1Char('\n')).toStdString();
        // Each match uses up its line, so a text expected twice needs two separate lines in the
        // log.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

bool BodyIs(const std::string& path, std::uint64_t length, std::uint64_t version) {
    const std::string bytes = ReadFile(path);
    // The length is compared first, so a file that is cut short fails even when all its bytes
    // match the pattern.
    return bytes.size() == length &&
           !TestBody::FirstMismatch(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), version);
}
