// Raw bytes over loopback for the service's tests: a connection from a chosen loopback
// address, request frames built with the test peer's encoder, and the reply read back.
#pragma once
#include "DBTDeploySettings.h"
#include "LoopbackPeer.h"
#include "Loopback.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace rankdtest {

inline constexpr int kReadLimitMs = 3000;

// A connection to the service from `source` (any 127.x.y.z: each is an address of its own to
// the service's per-address limits and log); -1 when it fails.
inline int connectTo(uint16_t port, const char* source = "127.0.0.1") {
    LoopbackOptions o;
    o.source = source;
    return connectLoopback(port, o);
}


// Everything the service sends until it closes (bounded); `closed` false when it kept silent.
inline peer::Bytes readUntilClosed(int fd, bool* closed) {
    peer::Bytes got;
    *closed = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadLimitMs);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        uint8_t buf[512];
        ssize_t k = ::recv(fd, buf, sizeof(buf), 0);
        if (k <= 0) {
            *closed = true;
            break;
        }
        got.insert(got.end(), buf, buf + k);
    }
    return got;
}

// A request frame as the wire carries it, built with the test peer's own encoder.
inline peer::Bytes wireOf(uint16_t kind, uint32_t cmdId, uint32_t announcedBody, const peer::Bytes& body) {
    peer::Bytes frame = {0, 1, static_cast<uint8_t>(kind), static_cast<uint8_t>(kind >> 8)};
    peer::putInt(frame, static_cast<int32_t>(cmdId));
    peer::putInt(frame, static_cast<int32_t>(announcedBody));
    frame.insert(frame.end(), body.begin(), body.end());
    peer::encodeFrame(frame, DBT_CLIENT_LIB::GetDeployMask());
    peer::Bytes wire;
    peer::putInt(wire, static_cast<int32_t>(frame.size()));
    wire.insert(wire.end(), frame.begin(), frame.end());
    return wire;
}

struct Decoded {
    bool ok = false;
    uint16_t kind = 0;
    uint32_t cmdId = 0;
    peer::Bytes body;
};

inline Decoded decodeReply(const peer::Bytes& wire) {
    Decoded d;
    if (wire.size() < 16) {
        return d;
    }
    uint32_t n = wire[0] | wire[1] << 8 | wire[2] << 16 | static_cast<uint32_t>(wire[3]) << 24;
    if (n + 4 != wire.size()) {
        return d;
    }
    peer::Bytes f(wire.begin() + 4, wire.end());
    peer::decodeFrame(f, DBT_CLIENT_LIB::GetDeployMask());
    d.kind = static_cast<uint16_t>(f[2] | f[3] << 8);
    d.cmdId = f[4] | f[5] << 8 | f[6] << 16 | static_cast<uint32_t>(f[7]) << 24;
    d.body.assign(f.begin() + 12, f.end());
    d.ok = true;
    return d;
}

inline peer::Bytes registerBody(int32_t game, const std::string& device) {
    peer::Bytes b;
    peer::putInt(b, game);
    peer::putText(b, device, 48);
    return b;
}

} // namespace rankdtest

namespace rankdtest {

// Request bodies of the other commands, field by field.
inline peer::Bytes renameBody(const std::string& device, int32_t user, const std::string& name) {
    peer::Bytes b = registerBody(7, device);
    peer::putInt(b, user);
    peer::putText(b, name, 32);
    return b;
}
inline peer::Bytes uploadBody(const std::string& device, int32_t user, int32_t value, const std::string& key) {
    peer::Bytes b = registerBody(7, device);
    peer::putInt(b, user);
    peer::putInt(b, value);
    peer::putText(b, key, 16);
    b.push_back('1');
    b.insert(b.end(), 3, 0);
    return b;
}
inline peer::Bytes rankingBody(const std::string& device, int32_t user, const std::string& key) {
    peer::Bytes b = registerBody(7, device);
    peer::putInt(b, user);
    peer::putText(b, key, 32);
    return b;
}
inline peer::Bytes request(uint32_t cmdId, const peer::Bytes& body) {
    return wireOf(1, cmdId, static_cast<uint32_t>(body.size()), body);
}
inline int32_t intOf(const peer::Bytes& b, size_t at = 0) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

// One exchange over a fresh connection from `source`.
inline Decoded exchangeFrom(uint16_t port, const char* source, const peer::Bytes& wire) {
    int fd = connectTo(port, source);
    if (fd < 0) {
        return {};
    }
    peer::writeAll(fd, wire);
    bool closed = false;
    Decoded d = decodeReply(readUntilClosed(fd, &closed));
    ::close(fd);
    return d;
}

} // namespace rankdtest
