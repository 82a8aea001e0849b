// The network side of tapfold-rankd: accepts TCP connections, reads one length-prefixed request
// per connection within one deadline, answers through RankProtocol and closes. Bounded: a cap on
// open connections, a cap on the announced frame length, a deadline per request.
#pragma once
#include "RankProtocol.h"
#include "RankStats.h"

#include <asio.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rankd {

struct RankServerOptions {
    static constexpr int kDefaultMaxConnections = 256;
    static constexpr int kDefaultThreads = 4;
    static constexpr int kDefaultDeadlineMs = 5000;
    static constexpr int kDefaultMaxFrameBytes = 4096; // the largest valid request is a few hundred
    static constexpr int kDefaultStatusIntervalMs = 60000;

    std::string host = "127.0.0.1";
    uint16_t port = 6600; // 0: any free port (see RankServer::port)
    uint32_t mask = 0;
    int32_t gameId = 7;
    int maxConnections = kDefaultMaxConnections;
    int threads = kDefaultThreads;
    int deadlineMs = kDefaultDeadlineMs;
    int maxFrameBytes = kDefaultMaxFrameBytes;
    int statusIntervalMs = kDefaultStatusIntervalMs;
    // Where log lines go; null: standard error with a UTC time stamp.
    std::function<void(const std::string&)> log;
};

class RankServer {
public:
    RankServer(RankStore& store, RankServerOptions options);
    ~RankServer();
    RankServer(const RankServer&) = delete;
    RankServer& operator=(const RankServer&) = delete;

    // Binds, listens and starts the threads; false and *error when the address cannot be used.
    bool start(std::string* error);
    [[nodiscard]] uint16_t port() const { return m_port; }
    // Stops accepting, lets the requests in flight finish (each within its deadline), then joins
    // the threads. Idempotent.
    void stop();
    [[nodiscard]] RankStats& stats() { return m_stats; }
    [[nodiscard]] int activeConnections() const { return m_active.load(); }

private:
    class Session;

    void accept();
    void scheduleStatus();
    void log(const std::string& line);
    void refused(const std::string& peer, const std::string& why, int64_t micros);

    RankServerOptions m_options;
    RankProtocol m_protocol;
    RankStats m_stats;
    using Loop = asio::io_context;
    static std::vector<std::unique_ptr<Loop>> makeLoops(int threads);

    // One event loop per thread: a connection stays on one loop from accept to close, so its
    // handlers never hop threads. The first loop also runs the acceptor and the timers.
    std::vector<std::unique_ptr<Loop>> m_loops;
    std::vector<asio::executor_work_guard<Loop::executor_type>> m_keepAlive; // until stop
    size_t m_nextLoop = 0;                                                   // first loop only
    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_statusTimer;
    asio::steady_timer m_retryTimer;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_active{0};
    std::atomic<bool> m_stopping{false};
    std::mutex m_stopMutex; // one stop at a time
    std::mutex m_logMutex;  // one log line at a time
    uint16_t m_port = 0;
};

} // namespace rankd
