#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/UniqueFd.h"

// A port on 127.0.0.1 that listens and never answers, to tell whether a
// client connected at all: a connection waits in its queue until asked.
class SilentPort {
public:
    SilentPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_.get(), 8) == 0 &&
            getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    // 0 when the port could not be had.
    int port() const { return port_; }
    // True when some client has connected since the last call.
    bool Connected() const {
        TUniqueFd peer(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return static_cast<bool>(peer);
    }

private:
    TUniqueFd fd_;
    int port_ = 0;
};
