/*
 * Moves bytes over a socket in rounds: check the stop flag, poll briefly, then make a call that
 * does not block. An interrupted or would-block result just starts another round, while other
 * errors end the operation. Sending, reading a request head and waiting for the peer's close all
 * follow this pattern.
 */
#include "http/SocketIo.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace {
constexpr int kPollMs = 50;
}

bool SendAll(int fd, const void* data, std::size_t n, const std::atomic<bool>& stop) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        if (stop.load()) return false;
        pollfd pfd{fd, POLLOUT, 0};
        int ready = poll(&pfd, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        // MSG_NOSIGNAL turns a vanished peer into an error return where SIGPIPE would end the
        // process. The call may take only part of the data, so p and n move on by what was sent.
        ssize_t sent = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool ReadRequestHead(int fd, std::string* head, const std::atomic<bool>& stop) {
    head->clear();
    char chunk[4096];
    while (head->find("\r\n\r\n") == std::string::npos) {
        // The size is checked before a read, so the head can pass the limit by up to one chunk.
        if (stop.load() || head->size() > 65536) return false;
        pollfd pfd{fd, POLLIN, 0};
        int ready = poll(&pfd, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0) return false;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        head->append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

void WaitForPeerClose(int fd, const std::atomic<bool>& stop, int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    char sink[4096];
    while (!stop.load()) {
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) {
            return;
        }
        pollfd pfd{fd, POLLIN, 0};
        int ready = poll(&pfd, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        // poll reports these two even though only POLLIN was asked for.
        if (pfd.revents & (POLLHUP | POLLERR)) return;
        ssize_t got = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got == 0) return;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    }
}
