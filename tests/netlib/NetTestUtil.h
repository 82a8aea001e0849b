// Helpers shared by the network library tests.
#pragma once
#include "DBTDeploySettings.h"
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

inline uint32_t mask() {
    return DBT_CLIENT_LIB::GetDeployMask();
}

// A port on 127.0.0.1 with nothing listening (bound, then released).
inline uint16_t closedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

inline peer::Bytes le32(uint32_t v) {
    peer::Bytes b;
    peer::putInt(b, static_cast<int32_t>(v));
    return b;
}

} // namespace nettest
