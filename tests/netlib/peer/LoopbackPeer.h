// A ranking-service stand-in for tests and benchmarks: listens on 127.0.0.1 (ephemeral port),
// takes one connection at a time, reads one length-prefixed frame, decodes it with its own code
// (not the client's), records it and answers with whatever the test's handler decides: a proper
// reply frame, raw bytes, raw bytes one at a time with a pause before each (a trickle), silence,
// or a closed connection.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace peer {

using Bytes = std::vector<uint8_t>;

struct Request {
    uint32_t prefix = 0; // the length prefix as sent
    Bytes wire;          // the frame as it travelled (encoded)
    Bytes frame;         // decoded frame, header included
    uint8_t byte0 = 0;
    uint8_t byte1 = 0;
    uint16_t kind = 0;
    uint32_t cmdId = 0;
    uint32_t bodyLength = 0;
    Bytes body;

    // Little-endian integer at a body offset, and a zero-terminated text in a body field.
    [[nodiscard]] int32_t intAt(size_t offset) const;
    [[nodiscard]] std::string textAt(size_t offset, size_t size) const;
};

struct Reply {
    enum class Mode { Frame, Raw, Trickle, Silence, Close };
    Mode mode = Mode::Close;
    Bytes bytes;     // Frame: the decoded frame (header + body); Raw, Trickle: the exact wire bytes
    int pauseMs = 0; // Trickle: the pause before each byte

    static Reply frame(uint32_t cmdId, const Bytes& body, uint16_t kind = 0x1001);
    static Reply raw(Bytes wire) { return Reply{Mode::Raw, std::move(wire)}; }
    static Reply trickle(Bytes wire, int pauseMs) { return Reply{Mode::Trickle, std::move(wire), pauseMs}; }
    static Reply silence() { return Reply{Mode::Silence, {}}; }
    static Reply close() { return Reply{Mode::Close, {}}; }
};

// Body builders for replies.
void putInt(Bytes& b, int32_t v);
void putText(Bytes& b, const std::string& text, size_t size);
// One row of a ranking reply (44 bytes).
Bytes rankRow(int32_t userId, int32_t score, const std::string& name, int32_t position);

// Socket helpers for tests that speak to a service by hand: a port on 127.0.0.1 with nothing
// listening (bound, then released: free a moment ago), and a blocking send of every byte (stops
// at the first failure).
[[nodiscard]] uint16_t freeLoopbackPort();
void writeAll(int fd, const Bytes& b);

// Peer-side transform, written from the wire description.
void encodeFrame(Bytes& frame, uint32_t mask);
void decodeFrame(Bytes& frame, uint32_t mask);

class LoopbackPeer {
public:
    using Handler = std::function<Reply(const Request&)>;

    explicit LoopbackPeer(uint32_t mask, Handler handler = {});
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    [[nodiscard]] uint16_t port() const { return m_port; }
    void setHandler(Handler handler);
    // Requests decoded so far, and connections accepted (with or without a full request).
    [[nodiscard]] std::vector<Request> requests() const;
    [[nodiscard]] int connections() const { return m_connections.load(); }
    // Waits (bounded) until at least n requests arrived.
    bool waitForRequests(size_t n, int timeoutMs = 10000) const;
    void stop();

private:
    void run();
    void serve(int fd);

    uint32_t m_mask;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex; // guards m_handler and m_requests
    mutable std::condition_variable m_arrived;
    Handler m_handler;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

// A minimal ranking service for worker tests: ids from 1000 up, accepts every name and score,
// answers a ranking request with the rows it was given.
// Only the peer thread runs it; set `rows` before handing it to the peer.
class FakeRankService {
public:
    Reply operator()(const Request& r);
    int nextId = 1000;
    std::vector<Bytes> rows;
    // User ids the service does not know (as after losing its store): their uploads get code 6
    // for every entry, their renames and ranking requests code 6. Safe while the peer serves.
    void setUnknownUsers(std::set<int32_t> users);

private:
    std::mutex m_unknownMutex; // guards m_unknownUsers
    std::set<int32_t> m_unknownUsers;
};
// A handler that shares one service across requests.
LoopbackPeer::Handler serviceHandler(std::shared_ptr<FakeRankService> service);

} // namespace peer
