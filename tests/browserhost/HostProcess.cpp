/*
 * Runs a host program as a child process and talks to it as a browser would, through pipes on its
 * standard input and output, while its standard error goes to a temporary file. Answers are cut
 * out of pending_, which ReadMore fills from the pipe, so bytes read beyond one answer stay there
 * for the next read. The exit status is collected once, by Running or Wait, and reaped_ records
 * that the pid is no longer this object's to signal. Frame and SplitFrames build and take apart
 * the same format: a four-byte length, then the body.
 */
#include "HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/ProcessRunner.h"

HostProcess::HostProcess(const std::string& exe, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
    // Together with the pid this gives each object its own error file, also when several hosts
    // live in one test process.
    static std::atomic<int> counter{0};
    errPath_ = std::filesystem::temp_directory_path().string() + "/hopvane-host-" + std::to_string(getpid()) +
               "-" + std::to_string(counter++) + ".err";
    int toHost[2], fromHost[2];
    if (pipe2(toHost, O_CLOEXEC) != 0 || pipe2(fromHost, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // The arrays are built before the fork because allocating in the child is not safe if another
    // thread held the allocator's lock. ExecArray's results are used while argStore and envStore
    // are still alive.
    std::vector<std::string> argStore{exe};
    argStore.insert(argStore.end(), args.begin(), args.end());
    const std::vector<char*> argv = ExecArray(argStore);
    std::vector<std::string> envStore = ChildEnvironment(env);
    const std::vector<char*> envp = ExecArray(envStore);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Async-signal-safe calls only, up to the exec (see ChildEnvironment).
        const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // dup2 clears close-on-exec on the copies: the host holds its three streams only.
        dup2(toHost[0], 0);
        dup2(fromHost[1], 1);
        dup2(err, 2);
        execve(exe.c_str(), argv.data(), envp.data());
        // Reached only when the exec failed; _exit skips the exit handlers and stream buffers
        // copied from the test process.
        _exit(127);
    }
    // The parent must drop the child's ends: while it held fromHost[1] itself, reading would never
    // come to an end of file.
    close(toHost[0]);
    close(fromHost[1]);
    in_ = toHost[1];
    out_ = fromHost[0];
}

HostProcess::~HostProcess() {
    CloseInput();
    if (out_ >= 0) close(out_);
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(errPath_.c_str());
}

bool HostProcess::Send(std::string_view bytes) {
    // A host that has stopped reading must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // A pipe may take only part of the bytes, so the rest is offered again.
    while (!bytes.empty()) {
        const ssize_t n = write(in_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void HostProcess::CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

bool HostProcess::ReadMore(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // False stands for a timeout, the end of output and an error alike.
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> HostProcess::ReadAnswer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pending_.size() >= 4) {
            std::uint32_t length = 0;
            std::memcpy(&length, pending_.data(), 4);
            // A body of 11 bytes, {"ok":true}, is complete once 15 are pending.
            if (pending_.size() >= 4 + static_cast<std::size_t>(length)) {
                std::string body = pending_.substr(4, length);
                pending_.erase(0, 4 + static_cast<std::size_t>(length));
                return body;
            }
        }
        if (!ReadMore(deadline)) return std::nullopt;
    }
}

std::string HostProcess::ReadOutputToEnd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadMore(deadline)) {
    }
    return std::exchange(pending_, std::string());
}

bool HostProcess::Running() {
    if (reaped_) return false;
    // Reaps the child if it has ended and keeps its status for Wait.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

HostProcess::Ended HostProcess::Wait(std::chrono::milliseconds timeout) {
    Ended e;
    e.ended = WaitUntil([this] { return !Running(); }, timeout);
    // A host killed here is reported with ended false and, for SIGKILL, code 128 + 9 = 137.
    if (!e.ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    if (WIFEXITED(status_))
        e.exitCode = WEXITSTATUS(status_);
    else if (WIFSIGNALED(status_))
        e.exitCode = 128 + WTERMSIG(status_);
    e.err = ReadFile(errPath_);
    return e;
}

std::string Frame(std::string_view body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string frame(4, '\0');
    // Native messaging sends the length in the machine's own byte order, so a plain copy is right.
    std::memcpy(frame.data(), &length, 4);
    frame.append(body);
    return frame;
}

bool SplitFrames(const std::string& output, std::vector<std::string>* bodies) {
    std::size_t at = 0;
    while (at < output.size()) {
        // Fewer than four bytes left is a stray tail; checking this first also keeps the next
        // subtraction from wrapping. Empty output is sound and gives no bodies.
        if (output.size() - at < 4) return false;
        std::uint32_t length = 0;
        std::memcpy(&length, output.data() + at, 4);
        if (output.size() - at - 4 < length) return false;
        bodies->push_back(output.substr(at + 4, length));
        at += 4 + length;
    }
    return true;
}
