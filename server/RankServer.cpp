#include "RankServer.h"

#include "DBTFrame.h"
#include "DeadlineTimer.h"
#include "ProxyHeader.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/streambuf.hpp>

#include "PubCore.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using net::ip::tcp;
using boost::system::error_code;
using namespace DBT_CLIENT_LIB;

namespace rankd {
namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kAcceptRetry = std::chrono::milliseconds(20);
constexpr auto kSweepInterval = std::chrono::seconds(1);
constexpr int kAcceptsPerWake = 64; // then the loop serves what it has before taking more
constexpr size_t kReadChunk = 512;  // one read takes every request the client sends whole
constexpr size_t kMaxHandshakeBytes = 8192;
constexpr int kMetricsDeadlineMs = 2000;
constexpr const char* kWsPath = "/rank";
// A loop that has run handlers watches for more this long before it blocks in the kernel: the
// answers the write thread hands over meanwhile, and the new connections waiting at the other
// loops' sockets, are taken without waking anyone, which costs more here than serving them.
constexpr auto kLoopWatch = std::chrono::microseconds(150);

// The deadline lists of each loop.
enum DeadlineList { kFirstByte = 0, kRequest = 1, kGrace = 2 };

int64_t microsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count();
}

std::string addressText(const net::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).to_string();
    }
    return a.to_string();
}

} // namespace

struct RankServer::Network {
    net::ip::address base;
    int prefix = 0; // bits compared
};

struct RankServer::Loop {
    Loop(int index, const RankServerOptions& o)
        : index(index), context(1),
          deadlines(context, {std::chrono::milliseconds(o.firstByteMs), std::chrono::milliseconds(o.deadlineMs),
                              std::chrono::milliseconds(o.firstByteMs)}) {}
    int index;
    net::io_context context;
    DeadlineTimer deadlines;
    std::unique_ptr<Acceptor> tcp;
    std::unique_ptr<Acceptor> ws;
    // The listening sockets as another loop takes connections from them: set before the loops
    // run, and left alone until they have ended.
    struct Listening {
        int fd = -1;
        net::ip::tcp protocol = net::ip::tcp::v4();
    };
    Listening listening[2]; // tcp, ws
    std::unique_ptr<net::steady_timer> retry;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> keepAlive; // until stop
    int connections = 0;          // loop thread only
    std::atomic<int> idle{0};     // connections waiting for a request, for makeRoom on other loops
    std::vector<Connection*> all; // loop thread only: the idle ones are found here by makeRoom
    // The store's rankings on this loop, when it has a way for them (loop thread only). Last:
    // it goes first, dropping the calls still waiting, while the context is there.
    std::unique_ptr<RankChannel> channel;
};

// What an upload's new tables must pass: the service's cap, and the uploading address's budget
// for new state (the one registrations spend). One per request, on its store thread.
class RankServer::UploadGate final : public TableGate {
public:
    UploadGate(RankServer& server, const std::string& address) : m_server(server), m_address(address) {}
    [[nodiscard]] int64_t maxTables() const override { return m_server.m_options.maxTables; }
    bool take() override { return m_server.m_peers.take(m_address); }
    void giveBack() override { m_server.m_peers.giveBack(m_address); }
    void created(const std::string& /*key*/) override { m_server.m_metrics.tableCreated(); }

private:
    RankServer& m_server;
    const std::string& m_address;
};

// What both listeners' connections share: the peer, the deadlines, the exchange of one request
// through the protocol and the store pool, and the accounting at the end. Loop thread only,
// except `m_phase`, which a store thread reads to skip a request already answered. The phase
// carries the request's serial, so that a late store call of a request answered at its deadline
// can never take over the answer of the connection's next request (WebSocket).
class RankServer::Connection : public std::enable_shared_from_this<Connection>, public DeadlineTimer::Client {
public:
    // Sending: a store thread writes the answer itself (the loop keeps off the socket).
    enum Phase { Reading = 0, Storing = 1, Writing = 2, Done = 3, Sending = 4 };

    // `address`: the peer's address as text; `peer`: with its port.
    Connection(RankServer& server, Loop& loop, Listener listener, std::string address, std::string peer,
               bool proxied)
        : m_server(server), m_loop(loop), m_listener(listener), m_accepted(Clock::now()), m_proxied(proxied),
          m_countedPeer(!proxied), m_address(std::move(address)), m_peer(std::move(peer)) {}
    virtual ~Connection() = default;

    void open() {
        m_loop.all.push_back(this);
        m_slot = m_loop.all.size() - 1;
        ++m_loop.connections;
        m_server.m_metrics.connectionOpened(m_listener);
        setIdle(true);
        m_loop.deadlines.arm(m_firstByte, kFirstByte, this, m_accepted);
        m_loop.deadlines.arm(m_request, kRequest, this, m_accepted);
        begin();
    }

    [[nodiscard]] bool idle() const { return m_idle; }
    [[nodiscard]] Clock::time_point since() const { return m_since; }
    void evict() { finish(Refusal::Evicted, "closed as the oldest idle connection to make room"); }
    // On the loop: the answer of the store calls goes out, unless the deadline answered first.
    // `storing` is the request's phase token from when its store call was queued.
    void answerFromStore(Handled h, uint64_t storing) {
        if (takeOver(storing, Writing)) {
            std::optional<Refusal> kind = refusalOf(h);
            respond(std::move(h), kind);
        }
    }

protected:
    virtual void begin() = 0;
    virtual void closeSocket() = 0;
    // Sends the answer (wire bytes: prefix and encoded frame), then calls answered().
    virtual void send() = 0;
    // After an answer has been written (WebSocket: wait for the next message).
    virtual void answered() { finish(std::nullopt, {}); }

    void setIdle(bool idle) {
        if (idle != m_idle) {
            m_idle = idle;
            m_loop.idle.fetch_add(idle ? 1 : -1);
        }
        if (idle) {
            m_since = Clock::now();
        }
    }

    void gotFirstByte() { m_loop.deadlines.disarm(m_firstByte); }

    // The peer the limits and the log apply to changes to the client behind a trusted proxy.
    // False (and the connection refused) when that address has its share of connections.
    bool setRealPeer(const std::string& address, uint16_t port) {
        if (address.empty() || address == m_address) {
            return true;
        }
        if (m_countedPeer) {
            m_server.m_peers.close(m_address);
        }
        m_countedPeer = false;
        m_address = address;
        m_peer = address + ":" + std::to_string(port);
        if (m_server.m_peers.open(m_address)) {
            m_countedPeer = true;
        } else {
            finish(Refusal::PerAddress, "too many connections from " + m_address + " (cap " +
                                            std::to_string(m_server.m_options.maxConnPerIp) + ")");
            return false;
        }
        return true;
    }

    // A complete request frame (still encoded) has arrived: answer it, from here or through the
    // store pool.
    void exchange(std::vector<char> frame) {
        setIdle(false);
        m_requestStarted = m_messageStarted;
        // A request of its own: a late store call of the previous one still reads that one.
        m_frame = std::make_shared<std::vector<char>>(std::move(frame));
        DBTFrameDecode(m_frame->data(), static_cast<int>(m_frame->size()), m_server.m_options.mask);
        const char* f = m_frame->data();
        const int n = static_cast<int>(m_frame->size());
        m_command = RankMetrics::commandIndex(DBTFrameGetHeader(f).cmdId);
        // What memory answers at once (malformed requests, rankings, most uploads) is answered
        // here; only calls that may wait for storage go to a store thread.
        Handled h = m_server.m_protocol.answerFromMemory(f, n);
        if (!h.needsStore) {
            std::optional<Refusal> kind = refusalOf(h);
            respond(std::move(h), kind);
            return;
        }
        if (DBTFrameGetHeader(f).cmdId == CMD_CREATE_USER && !m_server.m_peers.take(m_address)) {
            const char code = static_cast<char>(RANK_ERR_BUSY);
            respond(Handled{DBTFrameBuild(PROTO_KIND_REPLY, CMD_CREATE_USER, &code, 1),
                            "register: the registration budget of " + m_address + " is spent"},
                    Refusal::Budget);
            return;
        }
        // Read on this loop, which owns the socket; the store thread only sends to it once it
        // has taken the answer over from the deadline.
        m_directFd = directFd();
        ++m_serial;
        setPhase(Storing);
        const uint64_t storing = token(Storing);
        std::shared_ptr<const std::vector<char>> request = m_frame;
        auto self = shared_from_this();
        // A ranking the store answers on this loop needs no store thread.
        if (m_loop.channel &&
            m_server.m_protocol.startRanking(f, n, *m_loop.channel, [self, storing, t0 = Clock::now()](Handled h) {
                self->m_server.m_metrics.storeCall(microsSince(t0));
                self->answerFromStore(std::move(h), storing);
            })) {
            return;
        }
        RankServer* server = &m_server;
        bool queued = false;
        if (m_server.m_lane && m_listener == Listener::Tcp && DBTFrameGetHeader(f).cmdId == CMD_SET_MISSION_POINTS) {
            // An upload that writes: with the others waiting, in one group on the write lane,
            // answered once the group is kept. (TCP only: one request per connection, so a late
            // answer cannot meet the connection's next request.)
            struct Call {
                std::shared_ptr<Connection> self;
                std::shared_ptr<const std::vector<char>> request;
                uint64_t storing;
                UploadGate gate;
                Handled h;
                bool ran = false;
            };
            auto call = std::make_shared<Call>(Call{self, request, storing, UploadGate(m_server, m_address), {}, false});
            queued = m_server.m_lane->submit(
                {[call] {
                     call->ran = call->self->m_phase.load() == call->storing; // else answered at its deadline
                     if (call->ran) {
                         call->h = call->self->callStore(*call->request, &call->gate);
                     }
                 },
                 [call, server](bool kept) {
                     std::shared_ptr<Connection> c = std::move(call->self);
                     if (call->ran && !kept) {
                         call->h = RankProtocol::storeFailed(call->request->data(), static_cast<int>(call->request->size()),
                                                             "upload: storage failed");
                     }
                     // Answered by its loop, with the rest of the group's answers there. One
                     // that was not run was answered at its deadline; the loop just drops it.
                     server->m_laneAnswers[static_cast<size_t>(c->m_loop.index)].push_back(
                         {std::move(c), std::move(call->h), call->storing});
                 }});
        } else {
            queued = m_server.m_pool.submit([self, server, storing, request = std::move(request)]() mutable {
                if (self->m_phase.load() != storing) {
                    handBack(std::move(self)); // answered at its deadline while it waited
                    return;
                }
                UploadGate gate(*server, self->m_address);
                Handled h = self->callStore(*request, &gate);
                deliver(std::move(self), server, std::move(h), storing);
            });
        }
        if (!queued) {
            respond(RankProtocol::storeFailed(f, n, "store queue full"), Refusal::StoreQueue);
        }
    }

    // The request's store calls, on a store thread.
    Handled callStore(const std::vector<char>& request, UploadGate* gate) {
        const Clock::time_point t0 = Clock::now();
        Handled h = m_server.m_protocol.handle(request.data(), static_cast<int>(request.size()), gate);
        m_server.m_metrics.storeCall(microsSince(t0));
        return h;
    }

    // A store thread that lost the answer to the deadline hands its reference back to the loop:
    // the loop may be writing that answer right now, and this may be the last reference.
    static void handBack(std::shared_ptr<Connection> c) {
        Loop& loop = c->m_loop;
        net::post(loop.context, [c = std::move(c)] {});
    }

    // From a store thread: the answer of the store calls goes out, unless the deadline answered
    // first.
    static void deliver(std::shared_ptr<Connection> self, RankServer* server, Handled h, uint64_t storing) {
        Loop& loop = self->m_loop;
        const int fd = self->m_directFd;
        if (fd >= 0 && !h.reply.empty()) {
            // The answer goes out from here, without waiting for the loop to wake up; the
            // loop only counts it and closes. The socket's buffer takes a whole answer.
            if (!self->takeOver(storing, Sending)) {
                handBack(std::move(self)); // answered at its deadline meanwhile
                return;
            }
            std::vector<char> wire = DBTFrameToWire(h.reply, server->m_options.mask);
            self->report(refusalOf(h), h.refusal, firstCode(h));
            const ssize_t sent = ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            const int err = sent < 0 ? errno : 0;
            net::post(loop.context, [c = std::move(self), h = std::move(h), wire = std::move(wire), sent,
                                     err]() mutable { c->afterDirectSend(std::move(h), std::move(wire), sent, err); });
            return;
        }
        net::post(loop.context,
                  [c = std::move(self), h = std::move(h), storing]() mutable { c->answerFromStore(std::move(h), storing); });
    }

    // The socket a store thread may write the answer to itself, or -1.
    [[nodiscard]] virtual int directFd() { return -1; }
    int m_directFd = -1; // directFd() as the loop read it before the store call was queued

    // Back on the loop after a store thread sent the answer (all of it, part, or nothing).
    void afterDirectSend(Handled h, std::vector<char> wire, ssize_t sent, int err) {
        m_command = -1; // counted by the store thread before it sent
        noteAnswer(h, refusalOf(h));
        if (endedBySend(sent, err, wire.size())) {
            return;
        }
        m_wire.assign(wire.begin() + (sent > 0 ? sent : 0), wire.end());
        setPhase(Writing);
        if (!m_request.armed()) {
            m_loop.deadlines.arm(m_request, kGrace, this, Clock::now());
        }
        send();
    }

    // After a write of an answer of `total` bytes that took `sent` of them (-1: it failed with
    // `err`): ends the connection once all went out or the socket failed; false while the rest
    // is still to go.
    bool endedBySend(ssize_t sent, int err, size_t total) {
        if (sent == static_cast<ssize_t>(total)) {
            finish(std::nullopt, {});
            return true;
        }
        if (sent < 0 && err != EAGAIN && err != EWOULDBLOCK) {
            finish(Refusal::Undelivered, std::string("answer not delivered: ") + std::strerror(err));
            return true;
        }
        return false;
    }

    void noteAnswer(Handled& h, std::optional<Refusal> kind) {
        m_code = firstCode(h);
        m_refusal = std::move(h.refusal);
        m_refusalKind = kind;
    }

    void respond(Handled h, std::optional<Refusal> kind) {
        if (h.reply.empty()) {
            finish(kind ? kind : std::optional<Refusal>(Refusal::Request),
                   h.refusal.empty() ? std::string("no answer") : h.refusal);
            return;
        }
        setPhase(Writing);
        noteAnswer(h, kind);
        account(m_refusalKind, m_refusal);
        m_wire = DBTFrameToWire(h.reply, m_server.m_options.mask);
        if (!m_request.armed()) {
            // Answered at the deadline: a short grace to write it.
            m_loop.deadlines.arm(m_request, kGrace, this, Clock::now());
        }
        send();
    }

    // Counts one exchange (served or refused) without closing: a WebSocket goes on.
    // Counts the request that arrived (once) and writes its refusal line, before its answer
    // goes out, so whoever reads the answer finds the line written.
    void account(std::optional<Refusal> kind, const std::string& refusal) {
        if (m_command < 0) {
            return;
        }
        report(kind, refusal, m_code);
        m_command = -1;
        m_code = 0;
    }

    // The counting itself; any thread (what it reads is fixed once the request has arrived).
    void report(std::optional<Refusal> kind, const std::string& refusal, int code) const {
        const int64_t micros = microsSince(m_requestStarted);
        m_server.m_metrics.request(m_command, refusal.empty(), micros);
        if (refusal.empty()) {
            m_server.m_stats.served(micros);
        } else {
            m_server.refused(kind ? *kind : Refusal::Request, m_address, m_peer, refusal, micros,
                             m_command * 256 + code);
        }
    }

    // The kind of refusal of an answer from the store: an upload's new table refused by the cap
    // or the budget counts apart from other refused requests.
    static std::optional<Refusal> refusalOf(const Handled& h) {
        if (h.refusal.empty()) {
            return std::nullopt;
        }
        switch (firstCode(h)) {
        case RANK_ERR_TOO_MANY_TABLES:
            return Refusal::Tables;
        case RANK_ERR_BUSY:
            return Refusal::Budget;
        default:
            return Refusal::Request;
        }
    }

    // The error byte of a refused answer: its first non-zero code.
    static int firstCode(const Handled& h) {
        for (size_t i = PROTO_HEADER_SIZE; i < h.reply.size() && !h.refusal.empty(); ++i) {
            if (h.reply[i] != 0) {
                return static_cast<unsigned char>(h.reply[i]);
            }
        }
        return 0;
    }

    // Ends the connection: counts its last exchange, logs a refusal, closes the socket.
    void finish(std::optional<Refusal> kind, const std::string& refusal) {
        if (phase() == Done) {
            return;
        }
        setPhase(Done);
        m_loop.deadlines.disarm(m_firstByte);
        m_loop.deadlines.disarm(m_request);
        setIdle(false);
        if (m_command >= 0) {
            account(kind, refusal); // the request that arrived, without an answer
        } else if (!refusal.empty()) {
            // An answer that could not be written was counted with its request already.
            m_server.refused(kind ? *kind : Refusal::Closed, m_address, m_peer, refusal,
                             microsSince(m_messageStarted), -1, kind != Refusal::Undelivered);
        }
        closeSocket();
        // Leave the loop's list (swap with the last) and the counts.
        Connection* last = m_loop.all.back();
        m_loop.all[m_slot] = last;
        last->m_slot = m_slot;
        m_loop.all.pop_back();
        if (m_countedPeer) {
            m_server.m_peers.close(m_address);
        }
        m_server.m_metrics.connectionClosed(m_listener);
        m_server.m_active.fetch_sub(1);
        if (--m_loop.connections == 0 && m_server.m_stopping.load()) {
            m_loop.deadlines.cancel();
        }
    }

    void onDeadline(int list) override {
        const int phase = this->phase();
        if (list == kFirstByte) {
            finish(Refusal::FirstByte,
                   "nothing sent within " + std::to_string(m_server.m_options.firstByteMs) + " ms");
        } else if (phase == Sending) {
            // A store thread is writing the answer; the loop hears of it next.
        } else if (phase == Storing) {
            if (!takeOver(token(Storing), Writing)) {
                return; // a store thread took it just now
            }
            respond(RankProtocol::storeFailed(m_frame->data(), static_cast<int>(m_frame->size()),
                                              "the store did not answer within " +
                                                  std::to_string(m_server.m_options.deadlineMs) + " ms"),
                    Refusal::StoreTimeout);
        } else if (phase == Writing) {
            finish(Refusal::Undelivered, "answer not taken within the deadline");
        } else {
            finish(Refusal::Deadline, idleMessage());
        }
    }

    [[nodiscard]] virtual std::string idleMessage() const {
        return "no complete request within " + std::to_string(m_server.m_options.deadlineMs) + " ms";
    }

    RankServer& m_server;
    Loop& m_loop;
    Listener m_listener;
    Clock::time_point m_accepted;
    Clock::time_point m_messageStarted = m_accepted; // of the request being read
    Clock::time_point m_requestStarted = m_accepted;
    bool m_proxied;
    bool m_countedPeer; // the peer limits count this connection under m_address
    std::string m_address;     // of the peer, or of the client behind a trusted proxy
    std::string m_peer;        // address:port, for log lines
    DeadlineTimer::Hook m_firstByte;
    DeadlineTimer::Hook m_request;
    // The phase in the low bits, the serial of the request it belongs to above them.
    static constexpr int kPhaseBits = 3;
    static constexpr uint64_t kPhaseMask = (uint64_t{1} << kPhaseBits) - 1;
    [[nodiscard]] int phase() const { return static_cast<int>(m_phase.load() & kPhaseMask); }
    [[nodiscard]] uint64_t token(int phase) const { return m_serial << kPhaseBits | static_cast<uint64_t>(phase); }
    void setPhase(int phase) { m_phase.store(token(phase)); } // on the loop
    // Moves the request `from` stands for to `to`, unless it has left that phase (any thread).
    bool takeOver(uint64_t from, int to) {
        return m_phase.compare_exchange_strong(from, (from & ~kPhaseMask) | static_cast<uint64_t>(to));
    }
    std::atomic<uint64_t> m_phase{Reading};
    uint64_t m_serial = 0; // of the request being answered; on the loop
    std::shared_ptr<std::vector<char>> m_frame; // decoded; a store call holds its own reference
    std::vector<char> m_wire;
    std::string m_refusal;
    std::optional<Refusal> m_refusalKind;
    int m_command = -1; // the request's command index once one has arrived
    int m_code = 0;     // the error byte of its answer, when refused
    bool m_idle = false;
    Clock::time_point m_since = m_accepted;
    size_t m_slot = 0;
};

// One TCP connection: (a PROXY header from a trusted proxy,) one request, one answer, closed.
class RankServer::TcpSession : public Connection {
public:
    TcpSession(RankServer& server, Loop& loop, tcp::socket socket, std::string address, std::string peer,
               bool proxied)
        : Connection(server, loop, Listener::Tcp, std::move(address), std::move(peer), proxied),
          m_socket(std::move(socket)) {}

private:
    void begin() override {
        m_in.resize(kReadChunk);
        read();
    }

    void read() {
        auto self = std::static_pointer_cast<TcpSession>(shared_from_this());
        m_socket.async_read_some(net::buffer(m_in.data() + m_have, m_in.size() - m_have),
                                 [self](const error_code& ec, size_t n) { self->onRead(ec, n); });
    }

    void onRead(const error_code& ec, size_t n) {
        if (phase() != Reading) {
            return;
        }
        if (ec) {
            finish(Refusal::Closed, "connection closed before a complete request");
            return;
        }
        if (m_have == 0 && n > 0) {
            gotFirstByte();
        }
        m_have += n;
        if (m_proxied && !m_proxyRead) {
            std::string address;
            uint16_t port = 0;
            size_t used = 0;
            switch (ProxyHeader::parse(m_in.data(), m_have, &address, &port, &used)) {
            case ProxyHeader::Result::NeedMore:
                read();
                return;
            case ProxyHeader::Result::Bad:
                finish(Refusal::Proxy, "no valid PROXY header from the trusted proxy");
                return;
            case ProxyHeader::Result::Ok:
                break;
            }
            m_proxyRead = true;
            m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(used));
            m_have -= used;
            m_in.resize(std::max(m_in.size(), kReadChunk));
            if (!setRealPeer(address, port)) {
                return;
            }
        }
        if (m_have < FRAME_PREFIX_SIZE) {
            read();
            return;
        }
        const int32_t length = DBTFrameGetPrefix(reinterpret_cast<const unsigned char*>(m_in.data()));
        if (length < PROTO_HEADER_SIZE || length > m_server.m_options.maxFrameBytes) {
            finish(Refusal::Length, "announced frame length " + std::to_string(length) + " outside " +
                                        std::to_string(PROTO_HEADER_SIZE) + ".." +
                                        std::to_string(m_server.m_options.maxFrameBytes));
            return;
        }
        const size_t want = FRAME_PREFIX_SIZE + static_cast<size_t>(length);
        if (m_have < want) {
            m_in.resize(std::max(m_in.size(), want));
            read();
            return;
        }
        // Bytes past the frame are not read: one request per connection.
        exchange(std::vector<char>(m_in.begin() + FRAME_PREFIX_SIZE, m_in.begin() + static_cast<std::ptrdiff_t>(want)));
    }

    void send() override {
        // An answer nearly always fits the socket's buffer whole: then it is written and the
        // connection closed right here, with no turn of the loop for a write's completion.
        // What does not fit goes out as the socket takes it.
        const ssize_t sent = ::send(m_socket.native_handle(), m_wire.data(), m_wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (endedBySend(sent, sent < 0 ? errno : 0, m_wire.size())) {
            return;
        }
        m_wire.erase(m_wire.begin(), m_wire.begin() + (sent > 0 ? sent : 0));
        auto self = std::static_pointer_cast<TcpSession>(shared_from_this());
        net::async_write(m_socket, net::buffer(m_wire), [self](const error_code& e, size_t) {
            if (self->phase() == Done) {
                return;
            }
            // The exchange was counted (and a refusal logged) before the answer went out.
            if (e) {
                self->finish(Refusal::Undelivered, "answer not delivered: " + e.message());
            } else {
                self->finish(std::nullopt, {});
            }
        });
    }

    int directFd() override { return m_socket.native_handle(); }

    // A plain close: the answer is in the socket's buffer and goes out before the FIN.
    void closeSocket() override {
        error_code ignored;
        m_socket.close(ignored);
    }

    tcp::socket m_socket;
    std::vector<char> m_in;
    size_t m_have = 0;
    bool m_proxyRead = false;
};

// One WebSocket connection on the path "/rank": the upgrade (path, origin, and the client
// address of X-Forwarded-For from a trusted proxy), then requests one at a time, each a binary
// message holding the same bytes as on TCP, each answered by one binary message.
class RankServer::WsSession : public Connection {
public:
    WsSession(RankServer& server, Loop& loop, tcp::socket socket, std::string address, std::string peer,
              bool proxied)
        : Connection(server, loop, Listener::WebSocket, std::move(address), std::move(peer), proxied),
          m_ws(std::move(socket)),
          m_buffer(kMaxHandshakeBytes) {}

private:
    void begin() override {
        auto self = std::static_pointer_cast<WsSession>(shared_from_this());
        // The first byte, then the whole upgrade request, each within its own deadline.
        m_ws.next_layer().async_wait(tcp::socket::wait_read, [self](const error_code& ec) {
            if (self->phase() != Reading) {
                return;
            }
            if (ec) {
                self->finish(Refusal::Closed, "connection closed before a complete request");
                return;
            }
            self->gotFirstByte();
            self->readUpgrade();
        });
    }

    void readUpgrade() {
        auto self = std::static_pointer_cast<WsSession>(shared_from_this());
        m_parser.emplace();
        m_parser->header_limit(kMaxHandshakeBytes);
        m_parser->body_limit(0);
        http::async_read(m_ws.next_layer(), m_buffer, *m_parser, [self](const error_code& ec, size_t) {
            self->onUpgrade(ec);
        });
    }

    void onUpgrade(const error_code& ec) {
        if (phase() != Reading) {
            return;
        }
        if (ec) {
            finish(Refusal::Handshake, "no WebSocket upgrade: " + ec.message());
            return;
        }
        const auto& req = m_parser->get();
        if (m_proxied) {
            // The right-most entry is the one the trusted proxy added: the address it saw.
            std::string forwarded(req["X-Forwarded-For"]);
            size_t comma = forwarded.rfind(',');
            std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
            while (!last.empty() && last.front() == ' ') {
                last.erase(0, 1);
            }
            while (!last.empty() && last.back() == ' ') {
                last.pop_back();
            }
            error_code bad;
            net::ip::address a = net::ip::make_address(last, bad);
            if (!last.empty() && !bad && !setRealPeer(addressText(a), 0)) {
                return;
            }
        }
        if (req.target() != kWsPath || !websocket::is_upgrade(req)) {
            reject(http::status::not_found, Refusal::Handshake,
                   "not a WebSocket upgrade to " + std::string(kWsPath));
            return;
        }
        std::string origin(req[http::field::origin]);
        if (!origin.empty() && !m_server.originAllowed(origin, std::string(req[http::field::host]))) {
            reject(http::status::forbidden, Refusal::Origin, "page origin " + origin + " not allowed");
            return;
        }
        m_ws.binary(true);
        m_ws.read_message_max(static_cast<uint64_t>(m_server.m_options.maxFrameBytes) + FRAME_PREFIX_SIZE);
        m_ws.auto_fragment(false);
        auto self = std::static_pointer_cast<WsSession>(shared_from_this());
        m_ws.async_accept(req, [self](const error_code& e) {
            if (self->phase() != Reading) {
                return;
            }
            if (e) {
                self->finish(Refusal::Handshake, "WebSocket handshake failed: " + e.message());
                return;
            }
            self->nextMessage();
        });
    }

    // Answers the upgrade request with an HTTP error and closes.
    void reject(http::status status, Refusal kind, const std::string& why) {
        setPhase(Writing);
        auto res = std::make_shared<http::response<http::empty_body>>(status, 11);
        res->set(http::field::connection, "close");
        res->prepare_payload();
        auto self = std::static_pointer_cast<WsSession>(shared_from_this());
        // Logged before the refusal goes out, like every other.
        m_server.refused(kind, m_address, m_peer, why, microsSince(m_messageStarted));
        http::async_write(m_ws.next_layer(), *res, [self, res](const error_code&, size_t) {
            self->finish(std::nullopt, {});
        });
    }

    void nextMessage() {
        setPhase(Reading);
        m_messageStarted = Clock::now();
        setIdle(true);
        m_loop.deadlines.arm(m_request, kRequest, this, m_messageStarted);
        m_buffer.clear();
        auto self = std::static_pointer_cast<WsSession>(shared_from_this());
        m_ws.async_read(m_buffer, [self](const error_code& ec, size_t) { self->onMessage(ec); });
    }

    void onMessage(const error_code& ec) {
        if (phase() != Reading) {
            return;
        }
        if (ec == websocket::error::closed) {
            finish(std::nullopt, m_served ? std::string() : std::string("closed before a request"));
            return;
        }
        if (ec == websocket::error::message_too_big) {
            finish(Refusal::Length, "message above " + std::to_string(m_server.m_options.maxFrameBytes +
                                                                      FRAME_PREFIX_SIZE) + " bytes");
            return;
        }
        if (ec) {
            finish(Refusal::Closed, "connection closed before a complete request");
            return;
        }
        const auto data = m_buffer.cdata();
        const char* p = static_cast<const char*>(data.data());
        const size_t size = data.size();
        const int32_t length =
            size >= FRAME_PREFIX_SIZE ? DBTFrameGetPrefix(reinterpret_cast<const unsigned char*>(p)) : -1;
        if (!m_ws.got_binary() || length < PROTO_HEADER_SIZE || length > m_server.m_options.maxFrameBytes ||
            static_cast<size_t>(length) + FRAME_PREFIX_SIZE != size) {
            finish(Refusal::Length, "a message of " + std::to_string(size) + " bytes announcing a frame of " +
                                        std::to_string(length));
            return;
        }
        exchange(std::vector<char>(p + FRAME_PREFIX_SIZE, p + size));
    }

    void send() override {
        auto self = std::static_pointer_cast<WsSession>(shared_from_this());
        m_ws.async_write(net::buffer(m_wire), [self](const error_code& e, size_t) {
            if (self->phase() != Writing) {
                return;
            }
            if (e) {
                self->finish(Refusal::Undelivered, "answer not delivered: " + e.message());
                return;
            }
            self->answered();
        });
    }

    void answered() override {
        m_served = true;
        m_refusal.clear();
        m_refusalKind.reset();
        nextMessage();
    }

    std::string idleMessage() const override {
        return m_served ? std::string("idle for ") + std::to_string(m_server.m_options.deadlineMs) + " ms"
                        : Connection::idleMessage();
    }

    void closeSocket() override {
        error_code ignored;
        m_ws.next_layer().close(ignored);
    }

    websocket::stream<tcp::socket> m_ws;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::empty_body>> m_parser;
    bool m_served = false;
};

// One scrape of the metrics endpoint: a GET request line, the page, closed.
class RankServer::MetricsSession : public std::enable_shared_from_this<MetricsSession> {
public:
    MetricsSession(RankServer& server, tcp::socket socket)
        : m_server(server), m_socket(std::move(socket)), m_timer(m_socket.get_executor()),
          m_in(kMaxHandshakeBytes) {}

    void start() {
        auto self = shared_from_this();
        m_timer.expires_after(std::chrono::milliseconds(kMetricsDeadlineMs));
        m_timer.async_wait([self](const error_code& ec) {
            if (!ec) {
                error_code ignored;
                self->m_socket.close(ignored);
            }
        });
        net::async_read_until(m_socket, m_in, "\r\n\r\n", [self](const error_code& ec, size_t) {
            self->onRequest(ec);
        });
    }

private:
    void onRequest(const error_code& ec) {
        if (ec) {
            m_timer.cancel();
            return;
        }
        std::string head(net::buffers_begin(m_in.data()), net::buffers_end(m_in.data()));
        std::string status = "200 OK";
        std::string body;
        if (head.rfind("GET /metrics ", 0) == 0 || head.rfind("GET /metrics?", 0) == 0) {
            RankServer& s = m_server;
            body = s.m_metrics.render([&s](std::string& out) {
                out += "# HELP rankd_store_queue_depth Requests waiting for a store thread.\n"
                       "# TYPE rankd_store_queue_depth gauge\n"
                       "rankd_store_queue_depth " + std::to_string(s.storeQueued()) + "\n";
                out += "# HELP rankd_store_threads_busy Store threads in a store call.\n"
                       "# TYPE rankd_store_threads_busy gauge\n"
                       "rankd_store_threads_busy " + std::to_string(s.storeBusy()) + "\n";
                out += "# HELP rankd_tracked_addresses Peer addresses with connections or a spent budget.\n"
                       "# TYPE rankd_tracked_addresses gauge\n"
                       "rankd_tracked_addresses " + std::to_string(s.m_peers.tracked()) + "\n";
            });
        } else {
            status = "404 Not Found";
            body = "GET /metrics\n";
        }
        m_out = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n" +
                "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        auto self = shared_from_this();
        net::async_write(m_socket, net::buffer(m_out), [self](const error_code&, size_t) {
            self->m_timer.cancel();
            error_code ignored;
            self->m_socket.close(ignored);
        });
    }

    RankServer& m_server;
    tcp::socket m_socket;
    net::steady_timer m_timer;
    net::streambuf m_in;
    std::string m_out;
};

RankServer::RankServer(RankStore& store, RankServerOptions options)
    : m_options(std::move(options)), m_store(store), m_protocol(store, m_options.gameId),
      m_refusals([this](const std::string& line) { log(line); }),
      m_peers(m_options.maxConnPerIp, m_options.registerPerSecond, m_options.registerBurst),
      m_pool(m_options.storeThreads, static_cast<size_t>(std::max(m_options.maxConnections, 1))) {
    for (int i = 0; i < (m_options.threads > 0 ? m_options.threads : 1); ++i) {
        m_loops.push_back(std::make_unique<Loop>(i, m_options));
    }
    if (store.writesInGroups()) {
        m_laneAnswers.resize(m_loops.size());
        m_lane = std::make_unique<WriteLane>(store, static_cast<size_t>(std::max(m_options.maxConnections, 1)),
                                             [this] { postLaneAnswers(); });
    }
    m_statusTimer = std::make_unique<net::steady_timer>(m_loops[0]->context);
    m_sweepTimer = std::make_unique<net::steady_timer>(m_loops[0]->context);
}

RankServer::~RankServer() {
    stop();
    if (m_listenPoll >= 0) {
        ::close(m_listenPoll);
    }
}

void RankServer::log(const std::string& line) {
    if (m_options.log) {
        m_options.log(line);
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::lock_guard<std::mutex> lock(m_logMutex);
    std::fprintf(stderr, "%s tapfold-rankd: %s\n", stamp, line.c_str());
    std::fflush(stderr);
}

void RankServer::refused(Refusal kind, const std::string& address, const std::string& peer, const std::string& why,
                         int64_t micros, int detail, bool countRequest) {
    if (countRequest) {
        m_stats.refused(micros);
    }
    m_metrics.refusal(kind);
    // Refused requests are told apart by command and code in the log's limit.
    std::string name = refusalName(kind);
    if (detail >= 0) {
        name += "/" + std::to_string(detail / 256) + "/" + std::to_string(detail % 256);
    }
    m_refusals.note(name, address, "refused " + peer + ": " + why);
}

void RankServer::postLaneAnswers() {
    for (size_t i = 0; i < m_laneAnswers.size(); ++i) {
        if (m_laneAnswers[i].empty()) {
            continue;
        }
        // One wake-up of the loop for all of its connections in the group.
        net::post(m_loops[i]->context, [answers = std::move(m_laneAnswers[i])]() mutable {
            for (LaneAnswer& a : answers) {
                a.connection->answerFromStore(std::move(a.answer), a.storing);
            }
        });
        m_laneAnswers[i].clear();
    }
}

size_t RankServer::storeQueued() {
    return m_pool.queued() + (m_lane ? m_lane->queued() : 0);
}

int RankServer::storeBusy() {
    return m_pool.busy() + (m_lane ? m_lane->busy() : 0);
}

std::string RankServer::statusLine() {
    std::string line = m_stats.report();
    line += " open_tcp=" + std::to_string(m_metrics.open(Listener::Tcp)) +
            " open_ws=" + std::to_string(m_metrics.open(Listener::WebSocket)) +
            " total_tcp=" + std::to_string(m_metrics.opened(Listener::Tcp)) +
            " total_ws=" + std::to_string(m_metrics.opened(Listener::WebSocket));
    std::string totals = m_refusals.totals();
    if (!totals.empty()) {
        line += " " + totals;
    }
    return line;
}

bool RankServer::trusted(const net::ip::address& raw) const {
    if (m_trusted.empty()) {
        return false;
    }
    net::ip::address a = raw;
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
    }
    for (const Network& n : m_trusted) {
        if (n.base.is_v4() != a.is_v4()) {
            continue;
        }
        if (a.is_v4()) {
            const uint32_t mask = n.prefix == 0 ? 0 : ~uint32_t{0} << (32 - n.prefix);
            if ((a.to_v4().to_uint() & mask) == (n.base.to_v4().to_uint() & mask)) {
                return true;
            }
        } else {
            auto x = a.to_v6().to_bytes();
            auto y = n.base.to_v6().to_bytes();
            int bits = n.prefix;
            bool same = true;
            for (size_t i = 0; i < x.size() && bits > 0; ++i, bits -= 8) {
                const uint8_t m = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
                same = same && (x[i] & m) == (y[i] & m);
            }
            if (same) {
                return true;
            }
        }
    }
    return false;
}

bool RankServer::originAllowed(const std::string& origin, const std::string& host) const {
    if (!m_options.wsOrigins.empty()) {
        for (const std::string& o : m_options.wsOrigins) {
            if (o == origin) {
                return true;
            }
        }
        return false;
    }
    // Same host: the origin's host name (without scheme and port) is the Host header's.
    auto hostOf = [](std::string s, bool hasScheme) {
        if (hasScheme) {
            size_t scheme = s.find("://");
            if (scheme == std::string::npos) {
                return std::string();
            }
            s = s.substr(scheme + 3);
        }
        if (!s.empty() && s[0] == '[') {
            size_t close = s.find(']');
            return close == std::string::npos ? std::string() : s.substr(0, close + 1);
        }
        return s.substr(0, s.find_first_of(":/"));
    };
    const std::string a = hostOf(origin, true);
    return !a.empty() && a == hostOf(host, false);
}

namespace {

using ReusePort = net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Opens, binds and listens, non-blocking and closed on exec; `reusePort`: in a group of sockets
// on the port, among which the kernel shares the new connections.
void bindAndListen(tcp::acceptor& a, const tcp::endpoint& endpoint, bool reusePort, error_code& ec) {
    a.open(endpoint.protocol(), ec);
    if (!ec) {
        a.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec && reusePort) {
        a.set_option(ReusePort(true), ec);
    }
    if (!ec) {
        a.bind(endpoint, ec);
    }
    if (!ec) {
        a.listen(net::socket_base::max_listen_connections, ec);
    }
    if (!ec) {
        a.non_blocking(true, ec); // or a draining accept() would wait
    }
    if (!ec) {
        // A program started from this process must not keep the port open.
        ::fcntl(a.native_handle(), F_SETFD, FD_CLOEXEC);
    }
}

} // namespace

bool RankServer::listen(Acceptor& first, const std::string& host, uint16_t port, uint16_t* bound,
                        std::string* error, bool shared) {
    error_code ec;
    tcp::resolver resolver(m_loops[0]->context);
    auto found = resolver.resolve(host, std::to_string(port), ec);
    if (ec || found.empty()) {
        *error = "cannot resolve " + host + ": " + ec.message();
        return false;
    }
    tcp::endpoint endpoint = found.begin()->endpoint();
    if (shared && port != 0) {
        // A port shared by a group takes any other socket of this user that asks to join: first
        // make sure no other program listens there (a second service would take half of the
        // connections without a word), by listening as a socket of no group would.
        tcp::acceptor probe(m_loops[0]->context);
        bindAndListen(probe, endpoint, false, ec);
    }
    if (!ec) {
        bindAndListen(first, endpoint, shared, ec);
    }
    if (ec) {
        *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
        return false;
    }
    *bound = first.local_endpoint().port();
    return true;
}

// Every loop listens on a socket of its own for the port: the kernel hands each new connection
// to one of them and wakes that loop alone, where one socket in every loop's poll would wake them
// all for each connection. A loop with nothing to do takes those waiting at the others (run).
bool RankServer::listenOnAll(bool ws, const std::string& host, uint16_t port, uint16_t* bound, std::string* why) {
    auto acceptor = [&](size_t i) -> std::unique_ptr<Acceptor>& { return ws ? m_loops[i]->ws : m_loops[i]->tcp; };
    auto& first = acceptor(0);
    first = std::make_unique<Acceptor>(m_loops[0]->context);
    const bool shared = m_loops.size() > 1;
    if (!listen(*first, host, port, bound, why, shared)) {
        return false;
    }
    const tcp::endpoint endpoint = first->local_endpoint();
    for (size_t i = 0; i < m_loops.size(); ++i) {
        auto& a = acceptor(i);
        error_code ec;
        if (i > 0) {
            a = std::make_unique<Acceptor>(m_loops[i]->context);
            bindAndListen(*a, endpoint, true, ec);
        }
        m_loops[i]->listening[ws] = {a->native_handle(), endpoint.protocol()};
        if (!ec && shared) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = (static_cast<uint64_t>(i) << 1) | (ws ? 1 : 0);
            if (::epoll_ctl(m_listenPoll, EPOLL_CTL_ADD, a->native_handle(), &e) != 0) {
                ec = error_code(errno, boost::system::system_category());
            }
        }
        if (ec) {
            *why = "cannot listen on " + host + ":" + std::to_string(*bound) + " from every loop: " + ec.message();
            return false;
        }
    }
    return true;
}

bool RankServer::start(std::string* error) {
    std::string ignored;
    std::string& why = error ? *error : ignored;
    for (const std::string& entry : m_options.trustedProxies) {
        Network n;
        const size_t slash = entry.find('/');
        error_code ec;
        n.base = net::ip::make_address(entry.substr(0, slash), ec);
        const int full = !ec && n.base.is_v4() ? 32 : 128;
        long long bits = full;
        if (ec || (slash != std::string::npos &&
                   !pubcore::parseIntStrict(entry.substr(slash + 1), 0, full, bits))) {
            why = "bad trusted proxy " + entry;
            return false;
        }
        n.prefix = static_cast<int>(bits);
        m_trusted.push_back(n);
    }
    if (m_loops.size() > 1) {
        m_listenPoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_listenPoll < 0) {
            why = std::string("cannot make a poll set: ") + std::strerror(errno);
            return false;
        }
    }
    if (!listenOnAll(false, m_options.host, m_options.port, &m_port, &why)) {
        return false;
    }
    if (!m_options.wsHost.empty() && !listenOnAll(true, m_options.wsHost, m_options.wsPort, &m_wsPort, &why)) {
        return false;
    }
    if (!m_options.metricsHost.empty()) {
        m_metricsAcceptor = std::make_unique<Acceptor>(m_loops[0]->context);
        if (!listen(*m_metricsAcceptor, m_options.metricsHost, m_options.metricsPort, &m_metricsPort, &why, false)) {
            return false;
        }
    }
    for (auto& loop : m_loops) {
        Loop* l = loop.get();
        l->channel = m_store.openChannel(l->context);
        l->retry = std::make_unique<net::steady_timer>(l->context);
        net::post(l->context, [this, l] {
            accept(*l, false);
            if (l->ws) {
                accept(*l, true);
            }
        });
    }
    net::post(m_loops[0]->context, [this] {
        if (m_metricsAcceptor) {
            acceptMetrics();
        }
        scheduleStatus();
        scheduleSweep();
    });
    for (auto& loop : m_loops) {
        loop->keepAlive.emplace(loop->context.get_executor());
    }
    for (auto& loop : m_loops) {
        m_threads.emplace_back([this, l = loop.get()] {
            ::pthread_setname_np(::pthread_self(), "rankd-net"); // for top -H and perf
            run(*l);
        });
    }
    return true;
}

// Runs the loop's handlers until it runs out of work (stop). A loop that has run handlers
// watches for more before it blocks in the kernel (kLoopWatch), and meanwhile takes the new
// connections waiting at the other loops' sockets: the kernel shares them out among the sockets
// without regard to which loop is free. A loop asleep would have to be woken for them, and one
// busy, or waiting for a core, would leave them waiting.
void RankServer::run(Loop& loop) {
    Clock::time_point worked = Clock::now();
    while (!loop.context.stopped()) {
        if (loop.context.poll() > 0) {
            worked = Clock::now();
        } else if (Clock::now() - worked < kLoopWatch) {
            if (takeWaiting(loop) > 0) {
                worked = Clock::now();
            } else {
                std::this_thread::yield();
            }
        } else {
            loop.context.run_one(); // blocks until a handler has run, or the work has run out
            worked = Clock::now();
        }
    }
}

// Every loop's listening sockets are in one poll set of their own, which a watching loop asks
// without waiting. A socket stays open until the loops have ended (stop), so its number here
// never names anything else.
int RankServer::takeWaiting(Loop& loop) {
    if (m_listenPoll < 0 || m_stopping.load()) {
        return 0;
    }
    epoll_event ready[16];
    const int n = ::epoll_wait(m_listenPoll, ready, 16, 0);
    int taken = 0;
    for (int i = 0; i < n; ++i) {
        const Loop& owner = *m_loops[ready[i].data.u64 >> 1];
        const bool ws = (ready[i].data.u64 & 1) != 0;
        if (&owner == &loop) {
            continue; // its own poll has them
        }
        const Loop::Listening& from = owner.listening[ws];
        for (int k = 0; k < kAcceptsPerWake && !m_stopping.load(); ++k) {
            const int fd = ::accept4(from.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                break; // taken by its loop or another, or none left
            }
            tcp::socket socket(loop.context);
            error_code ec;
            socket.assign(from.protocol, fd, ec);
            if (ec) {
                ::close(fd);
                continue;
            }
            ++taken;
            admit(loop, ws, std::move(socket));
        }
    }
    return taken;
}

void RankServer::accept(Loop& loop, bool ws) {
    Acceptor& acceptor = ws ? *loop.ws : *loop.tcp;
    acceptor.async_accept([this, &loop, ws](const error_code& ec, tcp::socket socket) {
        if (m_stopping.load()) {
            return;
        }
        if (ec) {
            // Out of descriptors and the like: try again shortly rather than spin.
            loop.retry->expires_after(kAcceptRetry);
            loop.retry->async_wait([this, &loop, ws](const error_code& e) {
                if (!e && !m_stopping.load()) {
                    accept(loop, ws);
                }
            });
            return;
        }
        admit(loop, ws, std::move(socket));
        // Take the rest of the queue now (the acceptor is non-blocking), a bounded number.
        Acceptor& a = ws ? *loop.ws : *loop.tcp;
        for (int i = 1; i < kAcceptsPerWake; ++i) {
            error_code e;
            tcp::socket next = a.accept(loop.context, e);
            if (e) {
                break;
            }
            admit(loop, ws, std::move(next));
        }
        accept(loop, ws);
    });
}

bool RankServer::makeRoom(Loop& loop) {
    // The oldest idle connection of this loop goes; without one here, that of the loop with the
    // most idle ones (closed there, so this one may pass the cap by the few in flight).
    Connection* oldest = nullptr;
    for (Connection* c : loop.all) {
        if (c->idle() && (!oldest || c->since() < oldest->since())) {
            oldest = c;
        }
    }
    if (oldest) {
        oldest->evict();
        return true;
    }
    Loop* other = nullptr;
    for (auto& l : m_loops) {
        if (l.get() != &loop && l->idle.load() > 0 && (!other || l->idle.load() > other->idle.load())) {
            other = l.get();
        }
    }
    if (!other) {
        return false;
    }
    net::post(other->context, [other] {
        Connection* o = nullptr;
        for (Connection* c : other->all) {
            if (c->idle() && (!o || c->since() < o->since())) {
                o = c;
            }
        }
        if (o) {
            o->evict();
        }
    });
    return true;
}

void RankServer::admit(Loop& loop, bool ws, tcp::socket socket) {
    error_code ec;
    tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) {
        return; // gone already
    }
    const bool proxied = trusted(remote.address());
    const std::string address = addressText(remote.address());
    const std::string peer = address + ":" + std::to_string(remote.port());
    if (m_active.load() >= m_options.maxConnections && !makeRoom(loop)) {
        refused(Refusal::Cap, address, peer,
                "too many connections (cap " + std::to_string(m_options.maxConnections) + ")", 0);
        return; // the socket closes as it goes
    }
    // A trusted proxy carries many clients: its own address has no cap, the clients' do.
    if (!proxied && !m_peers.open(address)) {
        refused(Refusal::PerAddress, address, peer,
                "too many connections from " + address + " (cap " + std::to_string(m_options.maxConnPerIp) + ")",
                0);
        return;
    }
    m_active.fetch_add(1);
    std::shared_ptr<Connection> c;
    if (ws) {
        c = std::make_shared<WsSession>(*this, loop, std::move(socket), address, peer, proxied);
    } else {
        c = std::make_shared<TcpSession>(*this, loop, std::move(socket), address, peer, proxied);
    }
    // A proxied connection is counted under its client's address once its header is read.
    c->open();
}

void RankServer::acceptMetrics() {
    m_metricsAcceptor->async_accept([this](const error_code& ec, tcp::socket socket) {
        if (m_stopping.load()) {
            return;
        }
        if (!ec) {
            std::make_shared<MetricsSession>(*this, std::move(socket))->start();
        }
        acceptMetrics();
    });
}

void RankServer::scheduleStatus() {
    m_statusTimer->expires_after(std::chrono::milliseconds(m_options.statusIntervalMs));
    m_statusTimer->async_wait([this](const error_code& ec) {
        if (ec || m_stopping.load()) {
            return;
        }
        log(statusLine());
        scheduleStatus();
    });
}

void RankServer::scheduleSweep() {
    m_sweepTimer->expires_after(kSweepInterval);
    m_sweepTimer->async_wait([this](const error_code& ec) {
        if (ec || m_stopping.load()) {
            return;
        }
        m_refusals.flush();
        m_peers.prune();
        scheduleSweep();
    });
}

void RankServer::stop() {
    std::lock_guard<std::mutex> lock(m_stopMutex);
    if (m_threads.empty()) {
        return;
    }
    m_stopping.store(true);
    for (auto& loop : m_loops) {
        Loop* l = loop.get();
        net::post(l->context, [this, l] {
            // The listening sockets stop taking connections (which the kernel now refuses) and
            // their accepts end; they close once no loop can take from them any more, below.
            error_code ignored;
            for (Acceptor* a : {l->tcp.get(), l->ws.get()}) {
                if (a) {
                    ::shutdown(a->native_handle(), SHUT_RD);
                    a->cancel(ignored);
                }
            }
            l->retry->cancel();
            if (l->index == 0) {
                if (m_metricsAcceptor) {
                    m_metricsAcceptor->close(ignored);
                }
                m_statusTimer->cancel();
                m_sweepTimer->cancel();
            }
            if (l->connections == 0) {
                l->deadlines.cancel();
            }
            // From here on only the connections in flight keep the loop running.
            l->keepAlive.reset();
        });
    }
    // The threads return once the last connection in flight has been answered or timed out.
    for (auto& t : m_threads) {
        t.join();
    }
    m_threads.clear();
    for (auto& loop : m_loops) {
        error_code ignored;
        for (Acceptor* a : {loop->tcp.get(), loop->ws.get()}) {
            if (a) {
                a->close(ignored);
            }
        }
    }
    m_pool.stop();
    if (m_lane) {
        m_lane->stop();
    }
    m_refusals.flush(Clock::now() + RefusalLog::kInterval);
    log(statusLine());
}

} // namespace rankd
