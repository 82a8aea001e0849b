// The network side of tapfold-rankd: a TCP listener (one length-prefixed request per
// connection) and an optional WebSocket listener (one request per binary message, several per
// connection), both answered through RankProtocol. Every event loop accepts on each listener;
// store calls run on a separate pool, so a stalled store never holds a loop and a late store
// call is answered "storage failed" at the request's deadline. What a store answers from memory
// is answered on the loop; a store that writes in groups gets its uploads on one write lane.
// Bounded against abuse: a total cap (the oldest idle connection makes room), a cap per peer
// address, a short first-byte deadline, a budget per address for new state (registrations, new
// tables), a cap on a game's tables, a frame cap. Behind a trusted proxy the peer is the address
// of its PROXY header or X-Forwarded-For. An optional HTTP listener serves metrics.
#pragma once
#include "PeerLimits.h"
#include "RankMetrics.h"
#include "RankProtocol.h"
#include "RankStats.h"
#include "RefusalLog.h"
#include "StorePool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rankd {

struct RankServerOptions {
    static constexpr int kDefaultMaxConnections = 4096; // main() lowers it to fit the open-file limit
    static constexpr int kDefaultMaxConnPerIp = 64;     // many players behind one carrier's NAT
    static constexpr int kDefaultThreads = 4;
    static constexpr int kDefaultStoreThreads = 8;
    static constexpr int kDefaultDeadlineMs = 5000;
    static constexpr int kDefaultFirstByteMs = 1000;
    static constexpr int kDefaultMaxFrameBytes = 4096; // the largest valid request is a few hundred
    static constexpr int kDefaultStatusIntervalMs = 60000;
    static constexpr int kDefaultRegisterBurst = 60;
    static constexpr double kDefaultRegisterPerSecond = 1.0;
    // Score tables per game: the game uses a few; this leaves room for many more modes and levels.
    static constexpr int64_t kDefaultMaxTables = 1000;

    std::string host = "127.0.0.1";
    uint16_t port = 6600; // 0: any free port (see RankServer::port)
    uint32_t mask = 0;
    int32_t gameId = 7;
    int maxConnections = kDefaultMaxConnections;
    int maxConnPerIp = kDefaultMaxConnPerIp; // 0: no cap
    int threads = kDefaultThreads;
    int storeThreads = kDefaultStoreThreads;
    int deadlineMs = kDefaultDeadlineMs;   // connection (or message) to answer
    int firstByteMs = kDefaultFirstByteMs; // connection to its first byte
    int maxFrameBytes = kDefaultMaxFrameBytes;
    int statusIntervalMs = kDefaultStatusIntervalMs;
    // Requests that create state (registrations, uploads that make a new table) per peer
    // address: a bucket of `registerBurst` (0: no budget) refilled at `registerPerSecond`.
    int registerBurst = kDefaultRegisterBurst;
    double registerPerSecond = kDefaultRegisterPerSecond;
    // Score tables the store lets uploads make per game; 0: no cap.
    int64_t maxTables = kDefaultMaxTables;

    // The WebSocket listener (path "/rank"); off when wsHost is empty.
    std::string wsHost;
    uint16_t wsPort = 0;
    // Page origins the WebSocket listener accepts ("https://example.org"); empty: only pages
    // of the host the request names. A request without an Origin (not a browser) is accepted.
    std::vector<std::string> wsOrigins;
    // Addresses or networks ("127.0.0.1", "10.0.0.0/8") whose PROXY header (TCP) and
    // X-Forwarded-For (WebSocket) are believed; from anyone else they are not read.
    std::vector<std::string> trustedProxies;

    // The metrics endpoint (HTTP, GET /metrics); off when metricsHost is empty.
    std::string metricsHost;
    uint16_t metricsPort = 0;

    // Where log lines go; null: standard error with a UTC time stamp.
    std::function<void(const std::string&)> log;
};

class RankServer {
public:
    RankServer(RankStore& store, RankServerOptions options);
    ~RankServer();
    RankServer(const RankServer&) = delete;
    RankServer& operator=(const RankServer&) = delete;

    // Binds, listens and starts the threads; false and *error when an address cannot be used
    // or an option is not valid.
    bool start(std::string* error);
    [[nodiscard]] uint16_t port() const { return m_port; }
    [[nodiscard]] uint16_t wsPort() const { return m_wsPort; }
    [[nodiscard]] uint16_t metricsPort() const { return m_metricsPort; }
    // Stops accepting, lets the requests in flight finish (each within its deadline), then joins
    // the threads. Idempotent.
    void stop();
    [[nodiscard]] RankStats& stats() { return m_stats; }
    [[nodiscard]] RankMetrics& metrics() { return m_metrics; }
    [[nodiscard]] int activeConnections() const { return m_active.load(); }
    // Store calls waiting for a store thread or the write lane, and those running.
    [[nodiscard]] size_t storeQueued();
    [[nodiscard]] int storeBusy();
    // The status line as the log gets it.
    [[nodiscard]] std::string statusLine();

private:
    class Connection;
    class TcpSession;
    class WsSession;
    class MetricsSession;
    class UploadGate;
    struct Loop;
    struct Network; // a parsed trusted-proxy entry

    using Acceptor = boost::asio::ip::tcp::acceptor;
    // `shared`: the port is to be listened on by every loop, each with a socket of its own.
    bool listen(Acceptor& first, const std::string& host, uint16_t port, uint16_t* bound, std::string* error,
                bool shared);
    bool listenOnAll(bool ws, const std::string& host, uint16_t port, uint16_t* bound, std::string* error);
    void run(Loop& loop);
    int takeWaiting(Loop& loop);
    void accept(Loop& loop, bool ws);
    void admit(Loop& loop, bool ws, boost::asio::ip::tcp::socket socket);
    bool makeRoom(Loop& loop);
    void acceptMetrics();
    void scheduleStatus();
    void scheduleSweep();
    void log(const std::string& line);
    // `detail` (command * 256 + code) tells refused requests apart; -1 for connections.
    // `countRequest` false: the request was counted already (its answer then went undelivered).
    void refused(Refusal kind, const std::string& address, const std::string& peer, const std::string& why,
                 int64_t micros, int detail = -1, bool countRequest = true);
    [[nodiscard]] bool trusted(const boost::asio::ip::address& a) const;
    [[nodiscard]] bool originAllowed(const std::string& origin, const std::string& host) const;

    RankServerOptions m_options;
    RankStore& m_store;
    RankProtocol m_protocol;
    RankStats m_stats;
    RankMetrics m_metrics;
    RefusalLog m_refusals;
    PeerLimits m_peers;
    std::vector<Network> m_trusted;
    StorePool m_pool;
    std::unique_ptr<WriteLane> m_lane; // uploads that write, for a store that writes in groups
    // The answers of the lane's group, by loop, until they are posted there (lane thread only).
    struct LaneAnswer {
        std::shared_ptr<Connection> connection;
        Handled answer;
        uint64_t storing; // the request's phase token when it was queued
    };
    std::vector<std::vector<LaneAnswer>> m_laneAnswers;
    void postLaneAnswers();
    std::vector<std::thread> m_threads;
    std::atomic<int> m_active{0};
    std::atomic<bool> m_stopping{false};
    int m_listenPoll = -1; // every loop's listening sockets, when there are loops to share
    std::mutex m_stopMutex; // one stop at a time
    std::mutex m_logMutex;  // one log line at a time
    uint16_t m_port = 0;
    uint16_t m_wsPort = 0;
    uint16_t m_metricsPort = 0;
    // One event loop per thread: a connection stays on the loop that accepted it. The first
    // loop also runs the metrics listener and the timers. Declared last: its handlers (which
    // may hold connections) go before anything they point at.
    std::vector<std::unique_ptr<Loop>> m_loops;
    std::unique_ptr<Acceptor> m_metricsAcceptor;
    std::unique_ptr<boost::asio::steady_timer> m_statusTimer;
    std::unique_ptr<boost::asio::steady_timer> m_sweepTimer;
};

} // namespace rankd
