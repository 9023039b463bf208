#include "SessionBusDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {
// A daemon that has not said its address within this long (a loaded
// machine included) is taken as not started.
constexpr auto kStartLimit = std::chrono::seconds(20);
}  // namespace

SessionBusDaemon::SessionBusDaemon() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    if (pid_ == 0) {
        // The daemon dies with the test, however the test ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(125);
        dup2(out[1], 1);
        execl(kDbusDaemonExe, kDbusDaemonExe, "--session", "--nofork", "--print-address",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    std::string line;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < limit) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (const auto end = line.find('\n'); end != std::string::npos) address_ = line.substr(0, end);
}

SessionBusDaemon::~SessionBusDaemon() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}
