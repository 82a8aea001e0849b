/*
 * Opens non-blocking IPv4 TCP sockets and moves whole buffers over them, trying each send or
 * receive first and sleeping in poll only when the kernel says it would block. A connection passes
 * through socket creation, bind and a timed connect, after which a handle owns the descriptor
 * until Release. Failure causes travel in errno, so nothing that could change it may come between
 * a system call and the test that reads it.
 */
#include "SWL_Public.h"

#include "DBT_PUB_Func.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace DBT_CLIENT_LIB {
namespace {

constexpr int kErrorTextSize = 256;

std::atomic<int> g_initCount{0};

int createTcpSocket() {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) {
        SWL_PrintError(__FILE__, "_SWL_TCP_CreateSocket", __LINE__);
        return SWL_INVALID_SOCKET;
    }
    // Allows a bind to a fixed local port while an earlier connection on it still lingers in
    // TIME_WAIT.
    int on = 1;
    if (::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        SWL_PrintError(__FILE__, "_SWL_TCP_CreateSocket", __LINE__);
        SWL_Closesocket(sock);
        return SWL_INVALID_SOCKET;
    }
    // A failed F_GETFL gives -1, which has every bit set; starting from 0 instead keeps those bits
    // out of F_SETFL.
    int flags = ::fcntl(sock, F_GETFL, 0);
    ::fcntl(sock, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
    return sock;
}

int bindAny(int sock, uint16_t localPort) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(localPort);
#ifdef IP_BIND_ADDRESS_NO_PORT
    if (localPort == 0) {
        // Let connect pick the port: a bind to port 0 searches the whole ephemeral range, slow
        // once many closed connections linger in TIME_WAIT (one connection per command).
        int on = 1;
        ::setsockopt(sock, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
    }
#endif
    if (::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        SWL_PrintError(__FILE__, "_SWL_Bind", __LINE__);
        return -1;
    }
    return 0;
}

// Blocks until the socket is ready for `events` (or in error, which the next call on it reports)
// or `ms` have passed; kNoLimit waits without end. A signal only ends the wait early: callers
// loop and work out the time left again.
void waitReady(int sock, short events, unsigned int ms) {
    pollfd p{sock, events, 0};
    // poll takes a signed int and reads a negative value as no limit, so a wait of 3000000000 ms
    // has to be cut to INT_MAX or it would never end. The cut is harmless because callers loop and
    // ask again.
    const int timeout =
        ms == SWL_Deadline::kNoLimit ? -1 : static_cast<int>(std::min<unsigned int>(ms, INT_MAX));
    ::poll(&p, 1, timeout);
}

// 0 connected, 1 not yet connected, -1 failed.
int connectTimed(int sock, uint32_t addr, uint16_t port, unsigned int timeoutMs) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = addr;
    remote.sin_port = htons(port);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0) {
        return timeoutMs == 0 ? 1 : 0;
    }
    if (errno == EISCONN) {
        return 0;
    }
    // EINPROGRESS is the normal answer of a non-blocking connect, with the handshake still
    // running; an errno outside this set ends the attempt.
    if (errno != EINPROGRESS && errno != EAGAIN && errno != EWOULDBLOCK) {
        SWL_PrintError(__FILE__, "_SWL_TCP_Connect", __LINE__);
        return -1;
    }
    if (timeoutMs == 0) {
        return 1;
    }
    // Fixed once before the loop, so an interrupted poll does not restart the clock: of 5000 ms, a
    // signal after 2000 leaves 3000 for the next round.
    const SWL_Deadline limit = SWL_Deadline::in(timeoutMs);
    int ready = 0;
    do {
        pollfd p{sock, POLLOUT, 0};
        ready = ::poll(&p, 1, static_cast<int>(std::min<unsigned int>(limit.leftMs(), INT_MAX)));
    } while (ready < 0 && errno == EINTR && !limit.passed());
    if (ready <= 0) {
        SWL_PrintError(__FILE__, "_SWL_TCP_Connect", __LINE__);
        return -1;
    }
    // Writable means the attempt is over, not that it succeeded: a refused or unreachable peer
    // leaves its error on the socket.
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        // SO_ERROR delivers the cause as a value and not through errno, which is where
        // SWL_PrintError looks for it.
        if (error != 0) {
            errno = error;
        }
        SWL_PrintError(__FILE__, "_SWL_TCP_Connect", __LINE__);
        return -1;
    }
    return 0;
}

} // namespace

SWL_Deadline SWL_Deadline::in(unsigned int ms) {
    SWL_Deadline d;
    d.m_startTick = GetTickCount();
    // The largest value is reserved to mean no limit, so a request for UINT_MAX ms is shortened by
    // one and stays a real, finite deadline.
    d.m_totalMs = std::min(ms, kNoLimit - 1);
    return d;
}

unsigned int SWL_Deadline::leftMs() const {
    if (isNone()) {
        return kNoLimit;
    }
    // Unsigned subtraction stays right when the tick wraps past 32 bits: a start of 4294967290 and
    // a current tick of 10 give 16 ms elapsed.
    const unsigned int elapsed = GetTickCount() - m_startTick;
    return elapsed >= m_totalMs ? 0 : m_totalMs - elapsed;
}

CSWL_Sock_Handle::~CSWL_Sock_Handle() {
    if (m_sock != SWL_INVALID_SOCKET) {
        SWL_Closesocket(m_sock);
    }
}

int CSWL_Sock_Handle::GetSockName(uint32_t&, uint16_t&) {
    return 0;
}
int CSWL_Sock_Handle::GetSockName(char*) {
    return 0;
}

CSWL_TCP_Handle::CSWL_TCP_Handle(int sock, SWL_TCP_STATUS status)
    : CSWL_Sock_Handle(sock, SWL_SOCK_HANDLE_TCP), m_status(status) {}

// The handle deletes itself here, so no pointer to it may be used afterwards. m_sock is cleared
// before the delete because the base destructor would otherwise close the same number again, and
// by then it could belong to another socket.
void CSWL_TCP_Handle::Release() {
    if (m_sock != SWL_INVALID_SOCKET) {
        if (m_status == SWL_TCP_STATUS_CONNECTED) {
            SWL_TCP_Shutdown(m_sock, SHUT_RDWR);
        }
        SWL_Closesocket(m_sock);
        m_sock = SWL_INVALID_SOCKET;
    }
    delete this;
}

int CSWL_TCP_Handle::HandleEvent(SWL_SOCK_HANDLE_EVENT, void*, CSWL_Sock_Notify*) {
    return 0;
}

int CSWL_TCP_Handle::Send(const void* bytes, int length) {
    int n = SWL_TCP_Send(m_sock, bytes, length);
    if (n >= 0) {
        return n;
    }
    if (SWL_EWOULDBLOCK()) {
        return 0;
    }
    // The mark outlasts this call: SendAllWithin tests it before each send and gives up at once.
    m_broken = 1;
    return -1;
}

int CSWL_TCP_Handle::SendAll(const void* bytes, int length, unsigned int timeoutMs) {
    return SendAllWithin(bytes, length, timeoutMs, SWL_Deadline::none());
}

int CSWL_TCP_Handle::SendAllWithin(const void* bytes, int length, unsigned int timeoutMs,
                                   const SWL_Deadline& deadline) {
    const char* p = static_cast<const char*>(bytes);
    // Zero means unlimited for sending, whereas in RecvAllWithin a zero timeout gives up the first
    // time no data is waiting.
    const SWL_Deadline limit = timeoutMs == 0 ? SWL_Deadline::none() : SWL_Deadline::in(timeoutMs);
    int sent = 0;
    while (sent < length) {
        if (m_broken) {
            return -1;
        }
        int n = SWL_TCP_Send(m_sock, p + sent, length - sent);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && (SWL_EWOULDBLOCK() || errno == EINTR)) {
            // The nearer of the two moments wins: 5000 ms left of the call's own limit and 1200 of
            // the deadline give a wait of 1200. With neither set the result is kNoLimit, which
            // waitReady takes as endless.
            const unsigned int left = std::min(limit.leftMs(), deadline.leftMs());
            if (left == 0) {
                // Running out of time gives a short count and not -1, so a caller must compare the
                // result with the length to know that everything went out.
                return sent;
            }
            waitReady(m_sock, POLLOUT, left);
        } else {
            m_broken = 1;
            SWL_PrintError(__FILE__, "SendAll", __LINE__);
            return -1;
        }
    }
    return sent;
}

int CSWL_TCP_Handle::Recv(void* buffer, int size) {
    int n = SWL_TCP_Recv(m_sock, buffer, size);
    if (n > 0) {
        return n;
    }
    if (n < 0 && SWL_EWOULDBLOCK()) {
        return 0;
    }
    // A zero from recv means the peer has closed only if bytes were asked for; an empty request
    // also yields zero and must not mark the handle broken.
    if (n == 0 && size == 0) {
        return 0;
    }
    m_broken = 1;
    return -1;
}

int CSWL_TCP_Handle::RecvAll(void* buffer, int length, unsigned int timeoutMs) {
    return RecvAllWithin(buffer, length, timeoutMs, SWL_Deadline::none());
}

// A short count can mean silence, a passed deadline, end of stream or an error, and the result
// does not tell them apart.
int CSWL_TCP_Handle::RecvAllWithin(void* buffer, int length, unsigned int timeoutMs,
                                   const SWL_Deadline& deadline) {
    char* p = static_cast<char*>(buffer);
    SWL_Deadline quiet = SWL_Deadline::in(timeoutMs); // restarts with every byte
    int got = 0;
    while (got < length) {
        int n = SWL_TCP_Recv(m_sock, p + got, length - got);
        if (n > 0) {
            got += n;
            // Since progress renews this limit, a peer sending one byte every 2 seconds never
            // trips a 3000 ms timeout; only the deadline bounds such an exchange.
            quiet = SWL_Deadline::in(timeoutMs);
        } else if (n < 0 && (SWL_EWOULDBLOCK() || errno == EINTR)) {
            const unsigned int left = std::min(quiet.leftMs(), deadline.leftMs());
            if (left == 0) {
                break;
            }
            waitReady(m_sock, POLLIN, left);
        } else {
            break;
        }
    }
    return got;
}

int CSWL_TCP_Handle::GetPeerName(uint32_t&, uint16_t&) {
    return 0;
}
int CSWL_TCP_Handle::GetPeerName(char*) {
    return 0;
}

int SWL_Init() {
    // fetch_add returns the count before the addition, so exactly one caller sees 0 even when
    // threads race. The setting is process-wide, and SWL_TCP_Send relies on it: with the signal
    // ignored, writing to a closed connection fails with EPIPE and does not end the process.
    if (g_initCount.fetch_add(1) == 0) {
        std::signal(SIGPIPE, SIG_IGN);
    }
    return 0;
}

int SWL_InitCount() {
    return g_initCount.load();
}

int SWL_Closesocket(int sock) {
    return ::close(sock);
}

int SWL_TCP_Shutdown(int sock, int how) {
    return ::shutdown(sock, how);
}

void SWL_PrintError(const char* file, const char* function, int line) {
    // Formatting may overwrite errno, so the caller's value is put back before perror turns it
    // into text.
    int saved = errno;
    char text[kErrorTextSize];
    std::snprintf(text, sizeof(text), "%s %s %d ", file ? file : "", function ? function : "", line);
    errno = saved;
    std::perror(text);
}

CSWL_TCP_Handle* SWL_TCP_Connect(uint16_t remotePort, uint32_t addr, uint16_t localPort,
                                 unsigned int timeoutMs) {
    int sock = createTcpSocket();
    if (sock < 0) {
        SWL_PrintError(__FILE__, "SWL_TCP_Connect", __LINE__);
        return nullptr;
    }
    // Bind has to come before connect, which would otherwise choose the local port itself. Until a
    // handle exists the descriptor belongs to this function, so both failures close it here.
    if (bindAny(sock, localPort) != 0 || connectTimed(sock, addr, remotePort, timeoutMs) != 0) {
        SWL_Closesocket(sock);
        return nullptr;
    }
    return new CSWL_TCP_Handle(sock, SWL_TCP_STATUS_CONNECTED);
}

// Accepts only a dotted address and does no name lookup; a host name gives null before a socket is
// opened.
CSWL_TCP_Handle* SWL_TCP_Connect1(uint16_t remotePort, const char* dotted, uint16_t localPort,
                                  unsigned int timeoutMs) {
    uint32_t addr = 0;
    if (SWL_inet_aton(dotted, &addr) != 0) {
        return nullptr;
    }
    return SWL_TCP_Connect(remotePort, addr, localPort, timeoutMs);
}

int SWL_TCP_Send(int sock, const void* bytes, int length) {
    return static_cast<int>(::send(sock, bytes, static_cast<size_t>(length), 0));
}

int SWL_TCP_Recv(int sock, void* buffer, int size) {
    // MSG_DONTWAIT keeps this call from blocking whatever mode the descriptor is in.
    return static_cast<int>(::recv(sock, buffer, static_cast<size_t>(size), MSG_DONTWAIT));
}

bool SWL_EWOULDBLOCK() {
    // POSIX lets the two codes differ, so both are tested. The answer is meaningful only straight
    // after a call that failed.
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

int SWL_inet_ntoa_r(uint32_t addr, char* text) {
    const auto* b = reinterpret_cast<const unsigned char*>(&addr); // network order: first octet first
    int n = std::snprintf(text, SWL_ADDR_TEXT_SIZE, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return n;
}

int SWL_inet_ntoa_r(const in_addr& addr, char* text) {
    return SWL_inet_ntoa_r(addr.s_addr, text);
}

int SWL_inet_aton(const char* text, uint32_t* addr) {
    if (!text || !addr) {
        return -1;
    }
    constexpr int kParts = 4;
    constexpr unsigned int kMaxPart = 255;
    unsigned char octets[kParts];
    const char* p = text;
    for (int part = 0; part < kParts; ++part) {
        if (part > 0) {
            if (*p != '.') {
                return -1;
            }
            ++p;
        }
        // Demanding a digit here rejects empty parts, as in "1..2". The cast matters because
        // isdigit is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            return -1;
        }
        unsigned int value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            value = value * 10 + static_cast<unsigned int>(*p - '0');
            // Checked after each digit, so value never exceeds 2559 (255 * 10 + 9) and a long run
            // of digits cannot overflow it. Leading zeros do not switch to octal: "010" is read as
            // 10.
            if (value > kMaxPart) {
                return -1;
            }
            ++p;
        }
        octets[part] = static_cast<unsigned char>(value);
    }
    if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) {
        return -1;
    }
    // Octets stored in text order already form network order on any host, so no byte swap follows.
    // The output is written only once the whole text has passed.
    std::memcpy(addr, octets, sizeof(octets));
    return 0;
}

int SWL_inet_aton(const char* text, in_addr* addr) {
    uint32_t v = 0;
    if (!addr || SWL_inet_aton(text, &v) != 0) {
        return -1;
    }
    addr->s_addr = v;
    return 0;
}

} // namespace DBT_CLIENT_LIB
