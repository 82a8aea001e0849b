// The PROXY protocol's text header (version 1), as a proxy in front of the service (nginx's
// stream module with "proxy_protocol on") sends it before the client's bytes: the client's
// real address. Only read on connections from a trusted proxy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace rankd {

struct ProxyHeader {
    static constexpr size_t kMaxLength = 107; // the protocol's bound, "\r\n" included

    enum class Result { NeedMore, Bad, Ok };
    // Reads a header from the start of `data`. Ok: *consumed bytes are the header, and
    // *address is the client's (empty for "PROXY UNKNOWN": keep the connection's own).
    static Result parse(const char* data, size_t size, std::string* address, uint16_t* port, size_t* consumed);
};

} // namespace rankd
