// A thin IPv4 layer over BSD sockets for the online client: SWL_ free functions (set-up, timed
// TCP connect, raw send and receive, strict address conversions, error printing) and the handle
// classes that own one non-blocking descriptor and send or receive whole buffers within a limit.
#pragma once
#include <climits>
#include <cstdint>
#include <memory>

struct in_addr;

namespace DBT_CLIENT_LIB {

enum SWL_SOCK_HANDLE_TYPE : int32_t { SWL_SOCK_HANDLE_NONE = 0, SWL_SOCK_HANDLE_TCP = 1 };
enum SWL_TCP_STATUS : int32_t { SWL_TCP_STATUS_NONE = 0, SWL_TCP_STATUS_CONNECTED = 1 };
enum SWL_SOCK_HANDLE_EVENT : int32_t { SWL_SOCK_EVENT_NONE = 0 };

inline constexpr int SWL_INVALID_SOCKET = -1;
// Dotted text: at most 15 characters plus terminator.
inline constexpr int SWL_ADDR_TEXT_SIZE = 16;
// Dotted text with ":port": at most 31 characters plus terminator.
inline constexpr int SWL_ADDR_PORT_TEXT_SIZE = 32;

class CSWL_Sock_Notify;

// The moment by which a whole exchange must be over, on the monotonic millisecond tick. A wait
// on a socket never goes past it; `none()` sets no such moment.
class SWL_Deadline {
public:
    static constexpr unsigned int kNoLimit = UINT_MAX;

    [[nodiscard]] static SWL_Deadline none() { return SWL_Deadline(); }
    // `ms` from now.
    [[nodiscard]] static SWL_Deadline in(unsigned int ms);
    // Milliseconds left (0 once passed), or kNoLimit.
    [[nodiscard]] unsigned int leftMs() const;
    [[nodiscard]] bool passed() const { return leftMs() == 0; }
    [[nodiscard]] bool isNone() const { return m_totalMs == kNoLimit; }

private:
    SWL_Deadline() = default;
    unsigned int m_startTick = 0;
    unsigned int m_totalMs = kNoLimit;
};

// Owns one socket descriptor. Created on the heap by the function that opened the socket and
// ended by Release(), which closes the descriptor and destroys the object.
class CSWL_Sock_Handle {
public:
    CSWL_Sock_Handle(const CSWL_Sock_Handle&) = delete;
    CSWL_Sock_Handle& operator=(const CSWL_Sock_Handle&) = delete;

    virtual int GetSockName(uint32_t& addr, uint16_t& port);
    virtual int GetSockName(char* text);
    virtual void Release() = 0;
    virtual int HandleEvent(SWL_SOCK_HANDLE_EVENT event, void* param, CSWL_Sock_Notify* notify) = 0;

    [[nodiscard]] int GetSocket() const { return m_sock; }
    [[nodiscard]] bool IsBroken() const { return m_broken != 0; }

protected:
    CSWL_Sock_Handle(int sock, SWL_SOCK_HANDLE_TYPE type) : m_sock(sock), m_type(type) {}
    // Only Release() destroys a handle; a descriptor still open here is closed.
    virtual ~CSWL_Sock_Handle();

    int32_t m_sock; // -1 = none
    SWL_SOCK_HANDLE_TYPE m_type;
    uint8_t m_broken = 0; // a send or receive failed hard or the peer closed
};

class CSWL_TCP_Handle : public CSWL_Sock_Handle {
public:
    CSWL_TCP_Handle(int sock, SWL_TCP_STATUS status);

    void Release() override;
    int HandleEvent(SWL_SOCK_HANDLE_EVENT event, void* param, CSWL_Sock_Notify* notify) override;

    // One send: the count sent, 0 when it would block, -1 on a hard failure.
    virtual int Send(const void* bytes, int length);
    // Sends the whole buffer; the limit (ms, 0 = none) counts from the start of the call.
    // The bytes sent when the limit passes, or -1 on a hard failure or a broken handle.
    // Waits for room on the socket without using the processor.
    virtual int SendAll(const void* bytes, int length, unsigned int timeoutMs);
    // One receive without waiting: the count, 0 when nothing waits, -1 when the peer closed or
    // on a hard failure.
    virtual int Recv(void* buffer, int size);
    // Receives up to `length` bytes; stops after `timeoutMs` without progress, at end of stream
    // or on a failure. Returns the bytes received. Waits for data without using the processor.
    virtual int RecvAll(void* buffer, int length, unsigned int timeoutMs);
    // The same two, never waiting past `deadline` whatever the progress.
    int SendAllWithin(const void* bytes, int length, unsigned int timeoutMs, const SWL_Deadline& deadline);
    int RecvAllWithin(void* buffer, int length, unsigned int timeoutMs, const SWL_Deadline& deadline);
    virtual int GetPeerName(uint32_t& addr, uint16_t& port);
    virtual int GetPeerName(char* text);

    [[nodiscard]] SWL_TCP_STATUS GetStatus() const { return m_status; }

protected:
    ~CSWL_TCP_Handle() override = default;

private:
    SWL_TCP_STATUS m_status;
};

// For holding a handle in a unique_ptr: the deleter calls Release().
struct SWL_HandleReleaser {
    void operator()(CSWL_Sock_Handle* h) const {
        if (h) {
            h->Release();
        }
    }
};
using SWL_TCP_HandlePtr = std::unique_ptr<CSWL_TCP_Handle, SWL_HandleReleaser>;

// First call ignores the broken-pipe signal; every call counts. Returns 0.
int SWL_Init();
[[nodiscard]] int SWL_InitCount();
int SWL_Closesocket(int sock);
int SWL_TCP_Shutdown(int sock, int how);
// "%s %s %d " of the three values, then the current system error text, to the error printer.
void SWL_PrintError(const char* file, const char* function, int line);

// Timed connect to `addr` (network order): a new connected handle, or null.
CSWL_TCP_Handle* SWL_TCP_Connect(uint16_t remotePort, uint32_t addr, uint16_t localPort,
                                 unsigned int timeoutMs);
CSWL_TCP_Handle* SWL_TCP_Connect1(uint16_t remotePort, const char* dotted, uint16_t localPort,
                                  unsigned int timeoutMs);

int SWL_TCP_Send(int sock, const void* bytes, int length);
int SWL_TCP_Recv(int sock, void* buffer, int size);
[[nodiscard]] bool SWL_EWOULDBLOCK();

// Dotted form of `addr` (network order) into `text` (16 bytes or more); characters written.
int SWL_inet_ntoa_r(uint32_t addr, char* text);
int SWL_inet_ntoa_r(const in_addr& addr, char* text);
// Strict dotted quad (four parts of 1+ digits, each <= 255, then the end or white space);
// 0 and the address in network order, or -1.
int SWL_inet_aton(const char* text, uint32_t* addr);
int SWL_inet_aton(const char* text, in_addr* addr);

} // namespace DBT_CLIENT_LIB
