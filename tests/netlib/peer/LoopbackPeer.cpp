#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peer {
namespace {

constexpr int kAcceptPollMs = 20;
// Applies to each wait for input, not to the whole read, so it starts afresh after every piece
// received. The stop flag is looked at only between waits.
constexpr int kReadTimeoutMs = 3000;
constexpr uint32_t kMaxRequest = 1 << 20;

// The top byte is widened to unsigned before the shift, because 0x80 or more shifted by 24 does
// not fit a signed int. Bytes 0d 0c 0b 8a give 0x8a0b0c0d.
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// True only when all n bytes came; a timeout, an error, end of stream or a stop gives false. With
// n = 0 it succeeds without touching the socket, so an empty frame is accepted.
bool readExact(int fd, uint8_t* out, size_t n, const std::atomic<bool>& stop) {
    size_t got = 0;
    while (got < n && !stop.load()) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, kReadTimeoutMs);
        if (r <= 0) {
            return false;
        }
        ssize_t k = ::recv(fd, out + got, n - got, 0);
        if (k <= 0) {
            return false;
        }
        got += static_cast<size_t>(k);
    }
    return got == n;
}

} // namespace

uint16_t freeLoopbackPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind lets the system pick a free one and getsockname reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

void writeAll(int fd, const Bytes& b) {
    size_t sent = 0;
    while (sent < b.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the test process. A send may take only part of the data, hence the
        // loop.
        ssize_t k = ::send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
        if (k <= 0) {
            return;
        }
        sent += static_cast<size_t>(k);
    }
}

int32_t Request::intAt(size_t offset) const {
    // Four bytes that do not fit give 0, which a caller cannot tell from a stored zero. Offset 52,
    // for example, needs a body of at least 56 bytes.
    if (offset + 4 > body.size()) {
        return 0;
    }
    return static_cast<int32_t>(le32(body.data() + offset));
}

std::string Request::textAt(size_t offset, size_t size) const {
    std::string s;
    // Ends at the field size, the end of the body or the first zero, so a field filled to its last
    // byte needs no terminator.
    for (size_t i = offset; i < offset + size && i < body.size() && body[i] != 0; ++i) {
        s.push_back(static_cast<char>(body[i]));
    }
    return s;
}

Reply Reply::frame(uint32_t cmdId, const Bytes& body, uint16_t kind) {
    // The 12-byte header: two fixed bytes, the kind with its low byte first, the command id and
    // the body length. Command 2 with a one-byte body and kind 0x1001 starts 00 01 01 10 02 00 00
    // 00 01 00 00 00. The frame stays decoded here; serve() encodes it.
    Bytes f = {0, 1, static_cast<uint8_t>(kind & 0xff), static_cast<uint8_t>(kind >> 8)};
    putInt(f, static_cast<int32_t>(cmdId));
    putInt(f, static_cast<int32_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return Reply{Mode::Frame, f};
}

void putInt(Bytes& b, int32_t v) {
    // Shifting the unsigned value gives the two's complement bytes for negatives too: -2 becomes
    // fe ff ff ff.
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
}

void putText(Bytes& b, const std::string& text, size_t size) {
    // Writes exactly size bytes: short text is padded with zeros, long text is cut and then has no
    // terminator.
    for (size_t i = 0; i < size; ++i) {
        b.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
}

Bytes rankRow(int32_t userId, int32_t score, const std::string& name, int32_t position) {
    Bytes b;
    putInt(b, userId);
    putInt(b, score);
    putText(b, name, 32);
    putInt(b, position);
    return b;
}

// Encode: whole words XOR the mask (little-endian), then every byte complemented.
void encodeFrame(Bytes& f, uint32_t mask) {
    // A tail of one to three bytes is not masked. In a 14-byte frame bytes 0 to 11 are masked and
    // the last two are only complemented.
    for (size_t i = 0; i + 4 <= f.size(); i += 4) {
        for (int k = 0; k < 4; ++k) {
            f[i + k] ^= static_cast<uint8_t>(mask >> (8 * k));
        }
    }
    for (auto& c : f) {
        c = static_cast<uint8_t>(~c);
    }
}

// Applies the inverse steps in reverse order. The whole-word limit must match encodeFrame, or the
// tail would come out wrong.
void decodeFrame(Bytes& f, uint32_t mask) {
    for (auto& c : f) {
        c = static_cast<uint8_t>(~c);
    }
    for (size_t i = 0; i + 4 <= f.size(); i += 4) {
        for (int k = 0; k < 4; ++k) {
            f[i + k] ^= static_cast<uint8_t>(mask >> (8 * k));
        }
    }
}

LoopbackPeer::LoopbackPeer(uint32_t mask, Handler handler) : m_mask(mask), m_handler(std::move(handler)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(m_listen, 64);
    socklen_t len = sizeof(a);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    // Started last, once the socket listens and the port is known. A client may connect as soon as
    // the constructor returns, and the backlog holds it until the thread accepts.
    m_thread = std::thread([this] { run(); });
}

LoopbackPeer::~LoopbackPeer() {
    stop();
}

// The thread is joined before the socket is closed because run() polls that socket. A second call,
// such as the destructor's after an explicit stop, finds nothing left to do.
void LoopbackPeer::stop() {
    m_stop.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
}

// Takes effect from the next request that fetches its handler; one already being answered keeps
// its own copy.
void LoopbackPeer::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<Request> LoopbackPeer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Requests that came before the call count too. Returns false if the time runs out first.
bool LoopbackPeer::waitForRequests(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= n; });
}

void LoopbackPeer::run() {
    while (!m_stop.load()) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, kAcceptPollMs) <= 0) {
            continue;
        }
        int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        m_connections.fetch_add(1);
        serve(fd);
        ::close(fd);
    }
}

// Handles one request per connection. An early return leaves no record of a request, and run()
// closes the socket in either case.
void LoopbackPeer::serve(int fd) {
    uint8_t prefix[4];
    if (!readExact(fd, prefix, 4, m_stop)) {
        return;
    }
    Request r;
    r.prefix = le32(prefix);
    // Checked before the resize, so a huge announced length costs no memory.
    if (r.prefix > kMaxRequest) {
        return;
    }
    r.wire.resize(r.prefix);
    if (!readExact(fd, r.wire.data(), r.wire.size(), m_stop)) {
        return;
    }
    r.frame = r.wire;
    decodeFrame(r.frame, m_mask);
    // A frame shorter than a header, such as a bare "ping", still goes to the handler, with the
    // header fields at zero and the body empty. The announced body length is stored as sent, not
    // compared with the real one.
    if (r.frame.size() >= 12) {
        r.byte0 = r.frame[0];
        r.byte1 = r.frame[1];
        r.kind = static_cast<uint16_t>(r.frame[2] | r.frame[3] << 8);
        r.cmdId = le32(r.frame.data() + 4);
        r.bodyLength = le32(r.frame.data() + 8);
        r.body.assign(r.frame.begin() + 12, r.frame.end());
    }
    Handler handler;
    {
        // The handler is copied under the lock but called without it, so it may take its time or
        // call requests() without a deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = m_handler;
    }
    Reply reply = handler ? handler(r) : Reply::close();
    {
        // Recorded before any reply is written, so a client that has its answer will find its
        // request in the list.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(r);
    }
    m_arrived.notify_all();
    switch (reply.mode) {
    case Reply::Mode::Frame: {
        Bytes wire;
        putInt(wire, static_cast<int32_t>(reply.bytes.size()));
        Bytes f = reply.bytes;
        encodeFrame(f, m_mask);
        wire.insert(wire.end(), f.begin(), f.end());
        writeAll(fd, wire);
        break;
    }
    case Reply::Mode::Raw:
        writeAll(fd, reply.bytes);
        break;
    case Reply::Mode::Trickle:
        // The pause is made of 20 ms sleeps, 25 of them for 500 ms. A failed send means the client
        // has gone and ends the trickle.
        for (uint8_t b : reply.bytes) {
            // The pause in short steps, so that stop() is never kept waiting long.
            for (int waited = 0; waited < reply.pauseMs && !m_stop.load(); waited += kAcceptPollMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPollMs));
            }
            if (m_stop.load() || ::send(fd, &b, 1, MSG_NOSIGNAL) != 1) {
                return;
            }
        }
        break;
    case Reply::Mode::Silence:
        // Input is read and thrown away so that the client's close is noticed, which frees the
        // thread for the next connection.
        while (!m_stop.load()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kAcceptPollMs) > 0) {
                uint8_t junk[256];
                if (::recv(fd, junk, sizeof(junk), 0) <= 0) {
                    return;
                }
            }
        }
        break;
    case Reply::Mode::Close:
        break;
    }
}

void FakeRankService::setUnknownUsers(std::set<int32_t> users) {
    std::lock_guard<std::mutex> lock(m_unknownMutex);
    m_unknownUsers = std::move(users);
}

// Uploads (command 3) carry 24-byte entries from offset 56 and get one result byte each: a body of
// 104 bytes holds (104 - 56) / 24 = 2 entries. Command 1 hands out a new id, so the unknown-user
// check does not apply to it.
Reply FakeRankService::operator()(const Request& r) {
    constexpr uint8_t kNotOwner = 6;
    constexpr size_t kUserOffset = 52;
    bool unknown = false;
    {
        std::lock_guard<std::mutex> lock(m_unknownMutex);
        // The size is tested first because intAt gives 0 for a short body, which would match a
        // listed id of 0.
        unknown = r.body.size() >= kUserOffset + 4 && m_unknownUsers.count(r.intAt(kUserOffset)) != 0;
    }
    if (r.cmdId != 1 && unknown) {
        const size_t n = r.cmdId == 3 && r.body.size() > 56 ? (r.body.size() - 56) / 24 : 1;
        return Reply::frame(r.cmdId, Bytes(n, kNotOwner));
    }
    switch (r.cmdId) {
    case 1: {
        Bytes b;
        putInt(b, nextId++);
        return Reply::frame(1, b);
    }
    case 2:
        return Reply::frame(2, Bytes{0});
    case 3: {
        size_t n = r.body.size() > 56 ? (r.body.size() - 56) / 24 : 0;
        return Reply::frame(3, Bytes(n, 0));
    }
    case 12: {
        Bytes b;
        for (const auto& row : rows) {
            b.insert(b.end(), row.begin(), row.end());
        }
        return Reply::frame(12, b);
    }
    default:
        return Reply::close();
    }
}

// The handler has to be copyable, but the service holds a mutex and is not. Sharing it solves that
// and keeps the service alive as long as any copy of the handler.
LoopbackPeer::Handler serviceHandler(std::shared_ptr<FakeRankService> service) {
    return [service](const Request& r) { return (*service)(r); };
}

} // namespace peer
