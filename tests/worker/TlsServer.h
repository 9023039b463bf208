#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

// An HTTPS server with a freshly made self-signed certificate: a child
// `openssl s_server` on 127.0.0.1 port 0. Killed at destruction.
class TlsServer {
public:
    TlsServer();
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // 0 when the server could not be started (see error()).
    std::uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::uint16_t port_ = 0;
    std::string error_;
};
