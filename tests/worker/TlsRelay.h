#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// HTTPS in front of a plain test HTTP server: accepts TLS on 127.0.0.1 with
// a freshly made self-signed certificate and relays each connection's bytes
// to and from the backend port. The client must trust certFile().
class TlsRelay {
public:
    explicit TlsRelay(std::uint16_t backendPort);
    ~TlsRelay();
    TlsRelay(const TlsRelay&) = delete;
    TlsRelay& operator=(const TlsRelay&) = delete;

    // 0 when the relay could not be started (see error()).
    std::uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }
    const std::string& certFile() const { return cert_; }
    std::string Url(const std::string& path) const;  // "https://127.0.0.1:PORT" + path
    // TLS handshakes completed so far (full or resumed), one per connection.
    int Handshakes() const { return handshakes_.load(); }

private:
    struct Context;
    void AcceptLoop();
    void Relay(int clientFd);

    std::uint16_t backendPort_;
    std::string dir_, cert_, error_;
    std::unique_ptr<Context> context_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> handshakes_{0};
    std::mutex threadsLock_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};
