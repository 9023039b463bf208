/*
 * Starts an X server as a child process and learns its display number through a pipe. The
 * constructor forks, the child execs the server, and the parent reads until a newline arrives or
 * the time bound passes. A failure leaves the display empty and a reason set; the destructor still
 * ends and reaps a child that never reported a display.
 */
#include "support/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/UniqueFd.h"

namespace {
// A loaded machine may take a while to start a server.
constexpr auto kStartBound = std::chrono::seconds(30);
// The descriptor on which the child tells its display number.
constexpr int kDisplayFd = 3;
}  // namespace

XvfbServer::XvfbServer() {
    if (access(kExecutable, X_OK) != 0) {
        why_ = std::string(kExecutable) + " is not installed";
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why_ = "no pipe";
        return;
    }
    TUniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    pid_ = fork();
    if (pid_ < 0) {
        why_ = "fork failed";
        return;
    }
    if (pid_ == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        dup2(writeEnd.get(), kDisplayFd);  // without O_CLOEXEC: Xvfb keeps it
        execl(kExecutable, kExecutable, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "800x600x24",
              static_cast<char*>(nullptr));
        // Reached when exec failed; _exit skips the exit handlers and stdio buffers inherited from
        // the parent.
        _exit(127);
    }
    // While the parent holds its own write end, read cannot report end of file, and a child that
    // died early would cost the whole bound.
    writeEnd.reset();
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{readEnd.get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[32];
        const ssize_t n = read(readEnd.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (text.find('\n') == std::string::npos) {
        why_ = "Xvfb did not tell its display number";
        return;
    }
    // The text "99\n" becomes ":99".
    display_ = ":" + text.substr(0, text.find('\n'));
}

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}
