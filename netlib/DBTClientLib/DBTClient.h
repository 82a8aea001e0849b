// One request to the ranking service and its one reply, over a fresh TCP connection: a 4-byte
// little-endian length prefix, then the frame encoded in place. Synchronous; the caller's thread.
#pragma once
#include "SWL_Public.h"

#include <cstdint>
#include <memory>

namespace DBT_CLIENT_LIB {

class DBTClient {
public:
    static constexpr unsigned int kConnectTimeoutMs = 5000;
    static constexpr unsigned int kPrefixSendTimeoutMs = 3000;
    static constexpr unsigned int kPrefixRecvTimeoutMs = 5000;
    static constexpr unsigned int kMinFrameTimeoutMs = 5000;
    static constexpr int kPrefixSize = 4;
    // The protocol bounds no reply; the largest valid one (a ranking table of a few dozen rows)
    // is a few kilobytes. Anything above this, or negative, fails before any allocation.
    static constexpr int32_t kMaxReplyLength = 1 << 20;

    DBTClient(const char* host, uint16_t port);
    ~DBTClient();
    DBTClient(const DBTClient&) = delete;
    DBTClient& operator=(const DBTClient&) = delete;

    // The dotted address to connect to; worked out once per client.
    const char* GetServerIp();
    bool Connect();
    bool SendAllData(const char* frame, int length);
    // A new buffer (array delete) and its length; true only if the whole reply arrived.
    bool RecvAllData(char** reply, int* length);
    // One exchange: 1 on success (the frame is encoded in place and not restored), else 0.
    // The whole exchange ends by one deadline, the sum of its steps' limits (ExchangeLimitFor),
    // fixed when it starts: a peer that keeps sending a byte now and then, or announces a long
    // reply, cannot hold the caller longer than that.
    int SendAndRecv(char* frame, int length, char** reply, int* replyLength);

    // Time limits of the frame steps; long frames get a fifth (send) or a tenth (receive) of
    // their length in ms.
    [[nodiscard]] static unsigned int SendTimeoutFor(int length);
    [[nodiscard]] static unsigned int RecvTimeoutFor(int length);
    // The deadline of an exchange that sends `length` bytes, counted from its start: connect,
    // both sends, the reply's prefix and a reply body of up to the shortest frame limit.
    [[nodiscard]] static unsigned int ExchangeLimitFor(int length);

private:
    SWL_TCP_HandlePtr m_pConnection;
    SWL_Deadline m_deadline = SWL_Deadline::none(); // set for the length of SendAndRecv
    uint8_t m_bConnected = 0;
    std::unique_ptr<char[]> m_pHost;
    uint16_t m_port;
    uint8_t m_bResolved = 0;
    char m_szAddress[20] = {};
};

// Host-name lookup used when the host text is not a dotted address: true and the first IPv4
// address (network order). Replaceable so that tests never reach a real resolver.
using DBTHostResolver = bool (*)(const char* host, uint32_t* addr);
bool DBTSystemResolve(const char* host, uint32_t* addr);
void DBTSetHostResolver(DBTHostResolver resolver); // null restores the system resolver

} // namespace DBT_CLIENT_LIB
