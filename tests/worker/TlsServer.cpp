/*
 * Runs openssl's own test server as a child process and learns from its output which port it got.
 * The constructor makes the certificate, Spawn starts the child with its output on a pipe, and the
 * pipe is read until the line with the port is complete or ten seconds are over. port_ is set only
 * then; the other ways out leave a reason in error_. The destructor kills and reaps the child
 * before it removes the directory.
 */
#include "TlsServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "support/ProcessRunner.h"

namespace {

pid_t Spawn(const std::vector<std::string>& args, int* stdoutFd) {
    int fds[2];
    // Close-on-exec keeps the pipe out of other programs. The copies made by dup2 do not carry the
    // flag, so the child's output survives its exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    // Built before the fork: the child of a threaded test may only run
    // async-signal-safe calls until its exec.
    std::vector<std::string> argStore = args;
    const std::vector<char*> argv = ExecArray(argStore);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execv(argv[0], argv.data());
        // Unlike exit, _exit runs none of the exit handlers and flushes none of the stdio buffers
        // copied from the test process.
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 once the child is gone, and the
    // constructor need not wait out its deadline.
    close(fds[1]);
    *stdoutFd = fds[0];
    return pid;
}

}  // namespace

TlsServer::TlsServer() : dir_(MakeTempDir("hopvane-tls")) {
    const std::string key = dir_ + "/key.pem", cert = dir_ + "/cert.pem";
    ProcessResult made = RunProcess("/usr/bin/env",
                                    {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                     "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"},
                                    {}, std::chrono::seconds(20));
    if (made.exitCode != 0) {
        error_ = "openssl req failed: " + made.err;
        return;
    }
    pid_ = Spawn({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"},
                 &out_);
    if (pid_ < 0) {
        error_ = "cannot start openssl s_server";
        return;
    }
    // s_server prints "ACCEPT 127.0.0.1:PORT" once it listens.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{out_, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        char chunk[256];
        ssize_t got = read(out_, chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        auto at = text.find("ACCEPT 127.0.0.1:");
        // The line may arrive in pieces: "43" now and "211" later. Waiting for the newline keeps
        // 43 from being taken for the port 43211.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            // The searched text is 17 characters long, so the digits start there; atoi stops at
            // the line's end.
            port_ = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + 17));
            return;
        }
    }
    error_ = "s_server did not report its port: " + text;
}

TlsServer::~TlsServer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaps the child so that no zombie is left. The wait ends because SIGKILL cannot be
        // caught or ignored.
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    RemoveTree(dir_);
}
