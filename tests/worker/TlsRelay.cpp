/*
 * Ends TLS with OpenSSL and copies the decrypted bytes to a plain TCP backend and back. The
 * constructor makes a key and certificate, opens a loopback listener and starts the accept thread,
 * which gives each accepted connection a thread of its own. When a step fails, error_ is set,
 * port_ stays 0 and no thread runs. The threads share the SSL_CTX and the stop_ flag, so the
 * destructor raises the flag first and joins them before freeing what they use.
 */
#include "TlsRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/ProcessRunner.h"

namespace {
constexpr int kPollMs = 50;  // how soon a stop is noticed

// Frees the SSL object but not its socket: SSL_set_fd leaves the descriptor with the caller, and
// FdCloser closes it.
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
// Closes on every way out of Relay. A negative fd is a socket that could not be made.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};
}  // namespace

struct TlsRelay::Context {
    SSL_CTX* ctx = nullptr;
    ~Context() {
        if (ctx) SSL_CTX_free(ctx);
    }
};

TlsRelay::TlsRelay(std::uint16_t backendPort)
    : backendPort_(backendPort), dir_(MakeTempDir("hopvane-tlsrelay")), context_(std::make_unique<Context>()) {
    cert_ = dir_ + "/cert.pem";
    const std::string key = dir_ + "/key.pem";
    // -nodes leaves the key without a passphrase, so it loads without a prompt. The address is
    // also given as subjectAltName, because clients check an IP address against that entry.
    const ProcessResult made = RunProcess(
        "/usr/bin/env",
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert_, "-days", "1",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
        {}, std::chrono::seconds(20));
    if (made.exitCode != 0) {
        error_ = "openssl req failed: " + made.err;
        return;
    }
    context_->ctx = SSL_CTX_new(TLS_server_method());
    if (!context_->ctx || SSL_CTX_use_certificate_file(context_->ctx, cert_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_->ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        error_ = "cannot load the certificate";
        return;
    }
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is 0, so bind picks a free one and getsockname writes it back into the same
    // addr.
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 16) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error_ = "cannot listen";
        return;
    }
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TlsRelay::~TlsRelay() {
    stop_ = true;
    // The accept thread goes first, as it is the one that adds to threads_; after this join the
    // list can no longer grow. It is not joinable if the constructor gave up early.
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        std::lock_guard<std::mutex> g(threadsLock_);
        for (std::thread& t : threads_) t.join();
    }
    if (listenFd_ >= 0) close(listenFd_);
    RemoveTree(dir_);
}

std::string TlsRelay::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TlsRelay::AcceptLoop() {
    while (!stop_) {
        pollfd pfd{listenFd_, POLLIN, 0};
        // A timeout and a poll error both lead back to the test of stop_.
        if (poll(&pfd, 1, kPollMs) <= 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> g(threadsLock_);
        threads_.emplace_back([this, fd] { Relay(fd); });
    }
}

void TlsRelay::Relay(int clientFd) {
    // Declared before ssl, so it is destroyed after it: the SSL object goes while its descriptor
    // is still open.
    FdCloser client{clientFd};
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_->ctx));
    // A failed handshake ends here, neither counted nor passed on to the backend.
    if (!ssl || SSL_set_fd(ssl.get(), clientFd) != 1 || SSL_accept(ssl.get()) != 1) return;
    handshakes_.fetch_add(1);
    FdCloser backend{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(backendPort_);
    if (backend.fd < 0 || connect(backend.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    char buf[16384];
    while (!stop_) {
        // Bytes already decrypted inside OpenSSL do not show on the socket.
        pollfd pfds[2] = {{clientFd, POLLIN, 0}, {backend.fd, POLLIN, 0}};
        // When OpenSSL still holds bytes, poll is skipped and both revents stay 0. That round then
        // serves only the client side, and the backend gets its turn once the bytes are drained.
        if (SSL_pending(ssl.get()) == 0 && poll(pfds, 2, kPollMs) <= 0) continue;
        if (SSL_pending(ssl.get()) > 0 || (pfds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const int n = SSL_read(ssl.get(), buf, sizeof buf);
            if (n <= 0) return;
            // MSG_NOSIGNAL turns a closed backend into an error return, where SIGPIPE would end
            // the whole test process.
            if (send(backend.fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
        }
        if (pfds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(backend.fd, buf, sizeof buf, 0);
            if (n <= 0) {
                // Sends the TLS close alert, so the client can tell a finished answer from a
                // broken connection. This matters for bodies that end when the connection closes.
                SSL_shutdown(ssl.get());
                return;
            }
            if (SSL_write(ssl.get(), buf, static_cast<int>(n)) != n) return;
        }
    }
}
