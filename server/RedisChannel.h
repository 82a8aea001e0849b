// The Redis store's rankings on an event loop's own thread, on one Redis server: a connection of
// the loop's own, on its epoll. The ranking scripts a loop starts in one turn go out in one
// write and their replies are read as they come, so no store thread waits on Redis for a
// ranking, and a busy Redis reads and answers a loop's rankings in batches. A call whose owner
// check is not in memory, or one made while the connection is down, is refused here and takes
// the store's own calls instead.
#pragma once
#include "RankStore.h"
#include "RedisRouter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

struct redisReader;

namespace rankd {

class RedisRankStore;

class RedisChannel final : public RankChannel {
public:
    // Calls waiting for their reply at most; more take the store threads' way.
    static constexpr size_t kMaxInFlight = 4096;
    // A reply (or a connection) later than this fails the connection and its calls.
    static constexpr auto kTimeout = std::chrono::milliseconds(RedisRouter::kTimeoutMs);
    // How often a busy channel looks for a late reply; it does not look while idle.
    static constexpr auto kWatch = std::chrono::milliseconds(100);
    // A lost connection is made again on the next call, but not sooner than this.
    static constexpr auto kReconnectGap = std::chrono::milliseconds(100);

    // A channel to `server` (database `db`) on `loop`; it connects in the background. Null when
    // the address does not resolve.
    static std::unique_ptr<RedisChannel> open(RedisRankStore& store, boost::asio::io_context& loop,
                                              const RedisAddress& server, int db);
    ~RedisChannel() override;
    RedisChannel(const RedisChannel&) = delete;
    RedisChannel& operator=(const RedisChannel&) = delete;

    bool around(int32_t gameId, const std::string& key, int32_t userId, const std::string& device,
                Done& done) override;

    [[nodiscard]] bool connected() const { return m_state == State::Ready; }
    [[nodiscard]] size_t inFlight() const { return m_calls.size(); }

private:
    using Clock = std::chrono::steady_clock;
    enum class State { Idle, Connecting, Ready };
    struct Call {
        Done done; // empty: the connection's own SELECT
        int32_t gameId = 0;
        std::string key;
        int32_t userId = 0;
        Clock::time_point started;
        bool byText = false; // EVAL rather than EVALSHA (the server lacked the script)
        bool resent = false; // already sent again after a lost connection
    };

    RedisChannel(RedisRankStore& store, boost::asio::io_context& loop, boost::asio::ip::tcp::endpoint server, int db);
    void connect();
    void send(Call call);
    void flush();
    void read();
    void answer(Call call, const struct redisReply* reply);
    // The connection is gone (or answered out of turn): its calls are sent again once on a new
    // one when `resend`, else they fail; so do those of a connection that cannot be made.
    void lost(bool resend);
    void watch();

    RedisRankStore& m_store;
    boost::asio::io_context& m_loop;
    const boost::asio::ip::tcp::endpoint m_server;
    const int m_db;
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_timer;
    State m_state = State::Idle;
    uint64_t m_generation = 0; // of the socket; handlers of an older one do nothing
    Clock::time_point m_connectStarted{};
    redisReader* m_reader = nullptr;
    std::deque<Call> m_calls;   // sent or queued to be, in the order of their replies
    std::deque<Call> m_waiting; // to be sent again once connected
    std::string m_out;          // commands not written yet
    std::string m_writing;      // commands being written
    bool m_flushPosted = false;
    bool m_reading = false;
    bool m_watching = false;
    std::array<char, 16384> m_in{};
};

} // namespace rankd
