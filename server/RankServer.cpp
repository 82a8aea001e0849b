#include "RankServer.h"

#include "DBTFrame.h"

#include <chrono>
#include <cstdio>
#include <ctime>

using asio::ip::tcp;
using namespace DBT_CLIENT_LIB;

namespace rankd {
namespace {
constexpr auto kAcceptRetry = std::chrono::milliseconds(20);

int64_t microsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t)
        .count();
}

// "address:port" of the other end, for log lines; "?" once it is gone.
std::string peerName(const tcp::socket& socket) {
    asio::error_code ec;
    tcp::endpoint remote = socket.remote_endpoint(ec);
    return ec ? std::string("?") : remote.address().to_string() + ":" + std::to_string(remote.port());
}
} // namespace

// One connection: one request, one answer, then closed. Every handler runs on the connection's
// loop, one thread, so the deadline and the reads never overlap.
class RankServer::Session : public std::enable_shared_from_this<Session> {
public:
    Session(RankServer& server, tcp::socket socket)
        : m_server(server), m_socket(std::move(socket)), m_deadline(m_socket.get_executor()),
          m_started(std::chrono::steady_clock::now()), m_peer(peerName(m_socket)) {}
    ~Session() { m_server.m_active.fetch_sub(1); }

    void start() {
        auto self = shared_from_this();
        m_deadline.expires_after(std::chrono::milliseconds(m_server.m_options.deadlineMs));
        m_deadline.async_wait([self](const asio::error_code& ec) {
            if (!ec) {
                self->expire();
            }
        });
        asio::async_read(m_socket, asio::buffer(m_prefix),
                         [self](const asio::error_code& ec, size_t) { self->onPrefix(ec); });
    }

private:
    void expire() {
        if (m_finished) {
            return;
        }
        finish("no complete request within " + std::to_string(m_server.m_options.deadlineMs) + " ms");
    }

    // True when the exchange is over: finished before, or a read that failed (finished now).
    bool readFailed(const asio::error_code& ec) {
        if (!m_finished && ec) {
            finish("connection closed before a complete request");
        }
        return m_finished;
    }

    void onPrefix(const asio::error_code& ec) {
        if (readFailed(ec)) {
            return;
        }
        int32_t length = DBTFrameGetPrefix(m_prefix);
        if (length < PROTO_HEADER_SIZE || length > m_server.m_options.maxFrameBytes) {
            finish("announced frame length " + std::to_string(length) + " outside " +
                   std::to_string(PROTO_HEADER_SIZE) + ".." +
                   std::to_string(m_server.m_options.maxFrameBytes));
            return;
        }
        m_frame.resize(static_cast<size_t>(length));
        auto self = shared_from_this();
        asio::async_read(m_socket, asio::buffer(m_frame),
                         [self](const asio::error_code& e, size_t) { self->onFrame(e); });
    }

    void onFrame(const asio::error_code& ec) {
        if (readFailed(ec)) {
            return;
        }
        DBTFrameDecode(m_frame.data(), static_cast<int>(m_frame.size()), m_server.m_options.mask);
        Handled h = m_server.m_protocol.handle(m_frame.data(), static_cast<int>(m_frame.size()));
        if (h.reply.empty()) {
            finish(h.refusal.empty() ? std::string("no answer") : h.refusal);
            return;
        }
        m_refusal = std::move(h.refusal);
        m_wire = DBTFrameToWire(h.reply, m_server.m_options.mask);
        auto self = shared_from_this();
        asio::async_write(m_socket, asio::buffer(m_wire), [self](const asio::error_code& e, size_t) {
            if (self->m_finished) {
                return;
            }
            if (e && self->m_refusal.empty()) {
                self->m_refusal = "answer not delivered: " + e.message();
            }
            self->finish(self->m_refusal);
        });
    }

    // Ends the exchange: counts it, logs a refusal, closes the connection.
    void finish(const std::string& refusal) {
        m_finished = true;
        m_deadline.cancel();
        int64_t micros = microsSince(m_started);
        if (refusal.empty()) {
            m_server.m_stats.served(micros);
        } else {
            m_server.refused(m_peer, refusal, micros);
        }
        asio::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

    RankServer& m_server;
    tcp::socket m_socket;
    asio::steady_timer m_deadline;
    std::chrono::steady_clock::time_point m_started;
    std::string m_peer;
    unsigned char m_prefix[FRAME_PREFIX_SIZE] = {};
    std::vector<char> m_frame;
    std::vector<char> m_wire;
    std::string m_refusal;
    bool m_finished = false;
};

RankServer::RankServer(RankStore& store, RankServerOptions options)
    : m_options(std::move(options)), m_protocol(store, m_options.gameId),
      m_loops(makeLoops(m_options.threads)), m_acceptor(*m_loops[0]), m_statusTimer(*m_loops[0]),
      m_retryTimer(*m_loops[0]) {}

std::vector<std::unique_ptr<RankServer::Loop>> RankServer::makeLoops(int threads) {
    std::vector<std::unique_ptr<Loop>> loops;
    for (int i = 0; i < (threads > 0 ? threads : 1); ++i) {
        loops.push_back(std::make_unique<Loop>(1));
    }
    return loops;
}

RankServer::~RankServer() {
    stop();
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

void RankServer::refused(const std::string& peer, const std::string& why, int64_t micros) {
    m_stats.refused(micros);
    log("refused " + peer + ": " + why);
}

bool RankServer::start(std::string* error) {
    asio::error_code ec;
    tcp::resolver resolver(*m_loops[0]);
    auto found = resolver.resolve(m_options.host, std::to_string(m_options.port), ec);
    if (ec || found.empty()) {
        if (error) {
            *error = "cannot resolve " + m_options.host + ": " + ec.message();
        }
        return false;
    }
    tcp::endpoint endpoint = found.begin()->endpoint();
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        m_acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        if (error) {
            *error = "cannot listen on " + m_options.host + ":" + std::to_string(m_options.port) + ": " +
                     ec.message();
        }
        return false;
    }
    m_port = m_acceptor.local_endpoint().port();
    asio::post(*m_loops[0], [this] {
        accept();
        scheduleStatus();
    });
    for (auto& loop : m_loops) {
        m_keepAlive.push_back(asio::make_work_guard(*loop));
    }
    for (auto& loop : m_loops) {
        m_threads.emplace_back([l = loop.get()] { l->run(); });
    }
    return true;
}

void RankServer::accept() {
    Loop& next = *m_loops[m_nextLoop++ % m_loops.size()];
    m_acceptor.async_accept(next, [this](const asio::error_code& ec, tcp::socket socket) {
        if (m_stopping.load()) {
            return;
        }
        if (ec) {
            // Out of descriptors and the like: try again shortly rather than spin.
            m_retryTimer.expires_after(kAcceptRetry);
            m_retryTimer.async_wait([this](const asio::error_code& e) {
                if (!e && !m_stopping.load()) {
                    accept();
                }
            });
            return;
        }
        if (m_active.load() >= m_options.maxConnections) {
            refused(peerName(socket),
                    "too many connections (cap " + std::to_string(m_options.maxConnections) + ")", 0);
            asio::error_code ignored;
            socket.close(ignored);
        } else {
            m_active.fetch_add(1);
            std::make_shared<Session>(*this, std::move(socket))->start();
        }
        accept();
    });
}

void RankServer::scheduleStatus() {
    m_statusTimer.expires_after(std::chrono::milliseconds(m_options.statusIntervalMs));
    m_statusTimer.async_wait([this](const asio::error_code& ec) {
        if (ec || m_stopping.load()) {
            return;
        }
        log(m_stats.report());
        scheduleStatus();
    });
}

void RankServer::stop() {
    std::lock_guard<std::mutex> lock(m_stopMutex);
    if (m_threads.empty()) {
        return;
    }
    m_stopping.store(true);
    asio::post(*m_loops[0], [this] {
        asio::error_code ignored;
        m_acceptor.close(ignored);
        m_statusTimer.cancel();
        m_retryTimer.cancel();
        // From here on only the connections in flight keep their loops running.
        m_keepAlive.clear();
    });
    // The threads return once the last connection in flight has been answered or timed out.
    for (auto& t : m_threads) {
        t.join();
    }
    m_threads.clear();
    log(m_stats.report());
}

} // namespace rankd
