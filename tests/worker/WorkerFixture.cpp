/*
 * Drives one worker through its download steps and lets a test look at what was stored and logged.
 * A step is posted in the worker's atomic command field, and the field's return to STEP_NONE is
 * the sign that it has ended. The body goes to outputFd, which the fixture opens and closes; the
 * checks read the same descriptor with pread, which leaves its file position alone. Load has to
 * come before the first command.
 */
#include "WorkerFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "support/ProcessRunner.h"
#include "worker/LogQueue.h"

namespace {
constexpr std::size_t kReadPiece = 1 << 20;
}

void WorkerFixture::SetUp() {
    logQueue = std::make_unique<TLogQueue>();
    worker = std::make_unique<TThreadCurl>(true);
    dir = MakeTempDir("hopvane-worker");
    outputFd = ::open((dir + "/body").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(outputFd, 0);
}

void WorkerFixture::TearDown() {
    worker->Stop();
    // Waits before the queue, the descriptor and the folder go, since a step in progress may still
    // use them.
    EXPECT_TRUE(worker->WaitFor(5000)) << "the worker did not end after Stop";
    worker.reset();
    logQueue.reset();
    // Still -1 when the open in SetUp failed: googletest runs TearDown even then.
    if (outputFd >= 0) ::close(outputFd);
    RemoveTree(dir);
}

void WorkerFixture::Load(const std::string& url, const std::string& referer, const std::string& cookie) {
    // SetJob clears the output, so SetOutput has to follow it.
    worker->SetJob(url, referer, cookie);
    worker->SetOutput(outputFd);
}

bool WorkerFixture::RunCommand(std::int32_t cmd, std::chrono::milliseconds timeout) {
    // A command still pending is not overwritten: false comes back at once, without the wait.
    if (worker->command.load(std::memory_order_acquire) != STEP_NONE) return false;
    worker->command.store(cmd, std::memory_order_release);
    worker->Resume();
    return WaitUntil([&] { return worker->command.load(std::memory_order_acquire) == STEP_NONE; }, timeout);
}

int WorkerFixture::Download(const std::string& url, const std::string& referer, const std::string& cookie,
                            int maxResumes) {
    Load(url, referer, cookie);
    EXPECT_TRUE(RunCommand(STEP_DOWNLOAD_HEADER));
    if (worker->failed.load() != 0) return 0;
    EXPECT_TRUE(RunCommand(STEP_DOWNLOAD_DATA_FIRST));
    // The first data step counts as a request and the resumes come on top: a maxResumes of 2
    // allows 3 requests. A failed header step has returned 0 before this.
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

std::string WorkerFixture::CheckBody(std::uint64_t n, std::uint64_t version) {
    if (worker->lastByte.load() < n) return "only " + std::to_string(worker->lastByte.load()) + " bytes counted";
    std::string piece(kReadPiece, '\0');
    for (std::uint64_t done = 0; done < n;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kReadPiece));
        const ssize_t got = ::pread(outputFd, piece.data(), want, static_cast<off_t>(done));
        if (got <= 0) return "file ends at " + std::to_string(done);
        // The pattern is compared from done + version: for version 1, the piece at 1048576 is
        // checked from pattern position 1048577.
        auto bad = TestBody::FirstMismatch(reinterpret_cast<const unsigned char*>(piece.data()),
                                           static_cast<std::uint64_t>(got), done + version);
        if (bad) return "first wrong byte at " + std::to_string(done + *bad);
        done += static_cast<std::uint64_t>(got);
    }
    return "";
}

std::string WorkerFixture::Stored(std::uint64_t n) {
    std::string text(static_cast<std::size_t>(n), '\0');
    const ssize_t got = ::pread(outputFd, text.data(), text.size(), 0);
    // A failed read gives an empty text, and a file shorter than n a shorter one.
    text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return text;
}

std::uint64_t WorkerFixture::StoredSize() {
    struct stat st{};
    return ::fstat(outputFd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}
