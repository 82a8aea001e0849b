/*
 * Carries out one request and reply over TCP. SendAndRecv fixes a deadline, connects, encodes the
 * caller's frame in place, sends prefix and frame, then reads the reply into a new buffer and
 * decodes it. The steps share the connection handle, the deadline and a connected flag; a failed
 * send or receive clears the flag, so the next Connect opens a new connection instead of reusing a
 * stream stopped mid-frame. The server address is worked out on first use and then kept.
 */
#include "DBTClient.h"

#include "DBTDeploySettings.h"
#include "DBTFrame.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace DBT_CLIENT_LIB {
namespace {
// Null stands for the system resolver; GetServerIp makes that substitution when it loads the
// pointer.
std::atomic<DBTHostResolver> g_resolver{nullptr};

constexpr unsigned int kSendMsDivisor = 5;
constexpr unsigned int kRecvMsDivisor = 10;
constexpr unsigned int kLongFrameThresholdMs = 4999;

// Turns a length into a limit that never falls below 5000 ms. With the send divisor 5, 20000 bytes
// give 4000, which is raised to 5000, while 30000 bytes give 6000 and keep it. A negative length
// counts as 0, since the cast to unsigned would otherwise make it huge.
unsigned int frameTimeoutMs(int length, unsigned int msDivisor) {
    unsigned int ms = static_cast<unsigned int>(length < 0 ? 0 : length) / msDivisor;
    return ms > kLongFrameThresholdMs ? ms : DBTClient::kMinFrameTimeoutMs;
}
} // namespace

// Leaves *addr untouched on failure. The address is copied as stored, already in network order,
// and the list must be freed after the loop whether or not an entry matched.
bool DBTSystemResolve(const char* host, uint32_t* addr) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
        return false;
    }
    bool ok = false;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr) {
            *addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            ok = true;
            break;
        }
    }
    ::freeaddrinfo(found);
    return ok;
}

void DBTSetHostResolver(DBTHostResolver resolver) {
    g_resolver.store(resolver);
}

DBTClient::DBTClient(const char* host, uint16_t port) : m_port(port) {
    size_t n = host ? std::strlen(host) : 0;
    // make_unique zero-fills the array, so the extra byte is the terminator and a null host
    // becomes an empty string.
    m_pHost = std::make_unique<char[]>(n + 1);
    if (n) {
        std::memcpy(m_pHost.get(), host, n);
    }
}

DBTClient::~DBTClient() = default;

unsigned int DBTClient::SendTimeoutFor(int length) {
    return frameTimeoutMs(length, kSendMsDivisor);
}

unsigned int DBTClient::RecvTimeoutFor(int length) {
    return frameTimeoutMs(length, kRecvMsDivisor);
}

// For a frame of up to 25000 bytes this is 5000 + 3000 + 5000 + 5000 + 5000 = 23000 ms.
unsigned int DBTClient::ExchangeLimitFor(int length) {
    return kConnectTimeoutMs + kPrefixSendTimeoutMs + SendTimeoutFor(length) + kPrefixRecvTimeoutMs +
           kMinFrameTimeoutMs;
}

const char* DBTClient::GetServerIp() {
    if (!m_bResolved) {
        uint32_t addr = 0;
        DBTHostResolver resolve = g_resolver.load();
        if (!resolve) {
            resolve = DBTSystemResolve;
        }
        // SWL_inet_aton returns 0 for dotted text, which is used as it stands without a lookup.
        if (SWL_inet_aton(m_pHost.get(), &addr) == 0) {
            std::snprintf(m_szAddress, sizeof(m_szAddress), "%s", m_pHost.get());
        } else if (m_pHost[0] != '\0' && resolve(m_pHost.get(), &addr)) {
            SWL_inet_ntoa_r(addr, m_szAddress);
        } else {
            std::snprintf(m_szAddress, sizeof(m_szAddress), "%s",
                          GetDeploySettings().fallbackAddress.c_str());
        }
        // Set for the fallback address too, so a failed lookup is not retried by this client.
        m_bResolved = 1;
    }
    return m_szAddress;
}

bool DBTClient::Connect() {
    if (m_bConnected) {
        return true;
    }
    // Drops a handle left from a failed exchange before a new connection is opened.
    m_pConnection.reset();
    const unsigned int limit = std::min(kConnectTimeoutMs, m_deadline.leftMs());
    m_pConnection.reset(SWL_TCP_Connect1(m_port, GetServerIp(), 0, limit));
    if (m_pConnection) {
        m_bConnected = 1;
        return true;
    }
    return false;
}

bool DBTClient::SendAllData(const char* frame, int length) {
    if (!m_pConnection || length < 0) {
        m_bConnected = 0;
        return false;
    }
    unsigned char prefix[kPrefixSize];
    DBTFramePutPrefix(prefix, static_cast<uint32_t>(length));
    if (m_pConnection->SendAllWithin(prefix, kPrefixSize, kPrefixSendTimeoutMs, m_deadline) != kPrefixSize ||
        m_pConnection->SendAllWithin(frame, length, SendTimeoutFor(length), m_deadline) != length) {
        m_bConnected = 0;
        return false;
    }
    return true;
}

bool DBTClient::RecvAllData(char** reply, int* length) {
    *reply = nullptr;
    *length = 0;
    unsigned char prefix[kPrefixSize];
    if (!m_pConnection ||
        m_pConnection->RecvAllWithin(prefix, kPrefixSize, kPrefixRecvTimeoutMs, m_deadline) != kPrefixSize) {
        m_bConnected = 0;
        return false;
    }
    int32_t announced = DBTFrameGetPrefix(prefix);
    // The announced length comes from the peer, so it is bounded before it sizes the allocation.
    if (announced < 0 || announced > kMaxReplyLength) {
        m_bConnected = 0;
        return false;
    }
    // Owned here until release, so a short read frees it. The extra byte is not set: the reply has
    // no terminator and must be read by its length.
    std::unique_ptr<char[]> buf(new char[static_cast<size_t>(announced) + 1]);
    // The exchange's deadline stays where SendAndRecv set it: what the peer announces lengthens
    // only the inactivity limit, never the whole wait.
    if (m_pConnection->RecvAllWithin(buf.get(), announced, RecvTimeoutFor(announced), m_deadline) !=
        announced) {
        m_bConnected = 0;
        return false;
    }
    *reply = buf.release();
    *length = announced;
    return true;
}

int DBTClient::SendAndRecv(char* frame, int length, char** reply, int* replyLength) {
    *reply = nullptr;
    *replyLength = 0;
    m_deadline = SWL_Deadline::in(ExchangeLimitFor(length));
    bool done = Connect();
    if (done) {
        // Encoding comes after the connect, so a failed connect leaves the caller's frame as it
        // was.
        DBTFrameEncode(frame, length, GetDeployMask());
        done = SendAllData(frame, length) && RecvAllData(reply, replyLength);
    }
    m_deadline = SWL_Deadline::none();
    if (!done) {
        return 0;
    }
    // The mask is read a second time here, so it must not change while an exchange is running.
    DBTFrameDecode(*reply, *replyLength, GetDeployMask());
    return 1;
}

} // namespace DBT_CLIENT_LIB
