// The transport under the command set: how one encoded request frame reaches the ranking service
// and its one reply comes back. By default a fresh TCP connection per exchange (DBTClient); a
// platform without raw TCP (the browser) installs its own, such as one over a WebSocket.
#pragma once
#include <cstdint>
#include <memory>

namespace DBT_CLIENT_LIB {

class FrameExchange {
public:
    virtual ~FrameExchange() = default;
    // One exchange with the service at host:port: true, and *reply (a buffer the caller releases
    // with array delete) with *replyLength, only when the whole reply arrived. The frame may be
    // changed in place. Called on the network worker's thread.
    virtual bool exchange(const char* host, uint16_t port, char* frame, int length, char** reply,
                          int* replyLength) = 0;
};

// The transport of every later exchange; null puts back the TCP one. Safe from any thread: an
// exchange that has begun ends on the transport it began with.
void SetFrameExchange(std::shared_ptr<FrameExchange> exchange);
[[nodiscard]] std::shared_ptr<FrameExchange> GetFrameExchange();

} // namespace DBT_CLIENT_LIB
