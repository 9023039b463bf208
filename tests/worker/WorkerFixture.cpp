#include "WorkerFixture.h"

#include <thread>

#include "worker/LogQueue.h"

void WorkerFixture::SetUp() {
    logQueue = std::make_unique<TLogQueue>();
    worker = std::make_unique<TThreadCurl>(true);
}

void WorkerFixture::TearDown() {
    worker->Stop();
    EXPECT_TRUE(worker->WaitFor(5000)) << "the worker did not end after Stop";
    worker->ReleaseBuffer();
    worker.reset();
    logQueue.reset();
}

bool WorkerFixture::RunCommand(std::int32_t cmd, std::chrono::milliseconds timeout) {
    if (worker->command.load(std::memory_order_acquire) != STEP_NONE) return false;
    worker->command.store(cmd, std::memory_order_release);
    worker->Resume();
    return WaitUntil([&] { return worker->command.load(std::memory_order_acquire) == STEP_NONE; }, timeout);
}

int WorkerFixture::Download(const std::string& url, const std::string& referer, const std::string& cookie,
                            int maxResumes) {
    worker->SetJob(url, referer, cookie);
    EXPECT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    if (worker->failed.load() != 0) return 0;
    EXPECT_TRUE(RunCommand(STEP_DOWNLOAD_DATA_FIRST));
    int requests = 1;
    while (worker->failed.load() == 0 && worker->lastByte.load() < worker->contentLength.load() &&
           requests <= maxResumes) {
        EXPECT_TRUE(RunCommand(STEP_DOWNLOAD_DATA));
        ++requests;
    }
    return requests;
}

const std::vector<std::string>& WorkerFixture::Log() {
    std::string line;
    while (logQueue->TakeFirst(&line)) log_.push_back(line);
    return log_;
}

std::vector<std::string> WorkerFixture::LinesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : Log()) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

bool WorkerFixture::Logged(const std::string& line) {
    for (const auto& l : Log()) {
        if (l == line) return true;
    }
    return false;
}

std::string WorkerFixture::CheckBody(std::uint64_t n) {
    if (worker->lastByte.load() < n) return "only " + std::to_string(worker->lastByte.load()) + " bytes stored";
    if (worker->bufferSize.load() < n + 1) return "block too small";
    auto bad = TestBody::FirstMismatch(worker->buffer.load(), n);
    if (bad) return "first wrong byte at " + std::to_string(*bad);
    return "";
}
