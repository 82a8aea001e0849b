// Helpers shared by the network library tests.
#pragma once
#include "DBTDeploySettings.h"
#include "LoopbackPeer.h"

namespace nettest {

inline uint32_t mask() {
    return DBT_CLIENT_LIB::GetDeployMask();
}

// A port on 127.0.0.1 with nothing listening.
inline uint16_t closedPort() {
    return peer::freeLoopbackPort();
}

inline peer::Bytes le32(uint32_t v) {
    peer::Bytes b;
    peer::putInt(b, static_cast<int32_t>(v));
    return b;
}

} // namespace nettest
