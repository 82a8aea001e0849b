// Client sockets to a service on this machine, for the service's tests and benchmark programs.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace rankdtest {

struct LoopbackOptions {
    // Bound to this source first, when given: any 127.x.y.z is an address of its own to the
    // service's per-address limits and log. (A bound source takes its port at bind(), which is
    // slow with many connections in TIME_WAIT: fresh-connection benchmarks leave it null.)
    const char* source = nullptr;
    int timeoutSeconds = 0; // send and receive time-outs (bounding connect() too); 0: none
    bool blocking = true;   // false: the connection may still be under way when it is returned
    bool noDelay = false;   // TCP_NODELAY
};

// A connection to 127.0.0.1:`port`; -1 when it fails.
inline int connectLoopback(uint16_t port, const LoopbackOptions& o = {}) {
    int fd = ::socket(AF_INET, SOCK_STREAM | (o.blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) {
        return -1;
    }
    if (o.timeoutSeconds > 0) {
        timeval tv{o.timeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    if (o.noDelay) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (o.source && (::inet_pton(AF_INET, o.source, &from.sin_addr) != 1 ||
                     ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0)) {
        ::close(fd);
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && (o.blocking || errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace rankdtest
