/*
 * Pipelines ranking scripts to Redis over one socket and matches replies to calls by position
 * alone. around() hands a call to send(), which appends its command to m_out and the call to
 * m_calls; flush() writes, read() parses, and answer() finishes the front call. Failures end in
 * lost(), which fails the calls or parks them in m_waiting for connect() to send again; watch()
 * turns silence into such a failure. There are no locks, as it all runs on the loop's thread.
 * Handlers of a closed socket can still run, so they compare m_generation first.
 */
#include "RedisChannel.h"

#include "RedisRankStore.h"

#include <hiredis/hiredis.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <cstring>

namespace net = boost::asio;
using net::ip::tcp;
using boost::system::error_code;

namespace rankd {
namespace {

// Writes the command as an array of length-prefixed strings, so arguments may hold any bytes.
// SELECT 2 becomes "*2\r\n$6\r\nSELECT\r\n$1\r\n2\r\n".
void appendCommand(std::string& out, const RedisArgs& args) {
    out += '*';
    out += std::to_string(args.size());
    out += "\r\n";
    for (const std::string& a : args) {
        out += '$';
        out += std::to_string(a.size());
        out += "\r\n";
        out += a;
        out += "\r\n";
    }
}

bool isNoScript(const redisReply* r) {
    return r->type == REDIS_REPLY_ERROR && r->len >= 8 && std::memcmp(r->str, "NOSCRIPT", 8) == 0;
}

} // namespace

std::unique_ptr<RedisChannel> RedisChannel::open(RedisRankStore& store, net::io_context& loop,
                                                 const RedisAddress& server, int db) {
    error_code ec;
    tcp::resolver resolver(loop);
    // Resolved once, and blocking; every reconnect reuses this first endpoint.
    auto found = resolver.resolve(server.host, std::to_string(server.port), ec);
    if (ec || found.empty()) {
        return nullptr;
    }
    std::unique_ptr<RedisChannel> c(new RedisChannel(store, loop, found.begin()->endpoint(), db));
    c->connect();
    return c;
}

RedisChannel::RedisChannel(RedisRankStore& store, net::io_context& loop, tcp::endpoint server, int db)
    : m_store(store), m_loop(loop), m_server(std::move(server)), m_db(db), m_socket(loop), m_timer(loop),
      m_reader(redisReaderCreate()) {}

RedisChannel::~RedisChannel() {
    // Calls still waiting are dropped unanswered: the loop is gone, and with it their requests.
    error_code ignored;
    m_socket.close(ignored);
    if (m_reader) {
        redisReaderFree(m_reader);
    }
}

void RedisChannel::connect() {
    // Raised before the close, so that the old socket's handlers find themselves outdated and
    // leave the new state alone.
    ++m_generation;
    error_code ignored;
    m_socket.close(ignored);
    m_socket = tcp::socket(m_loop);
    if (m_reader) {
        redisReaderFree(m_reader);
    }
    // A fresh reader, since the old one may hold half a reply that would garble the new
    // connection's first.
    m_reader = redisReaderCreate();
    m_out.clear();
    m_writing.clear();
    m_reading = false;
    m_flushPosted = false;
    m_state = State::Connecting;
    m_connectStarted = Clock::now();
    const uint64_t generation = m_generation;
    m_socket.async_connect(m_server, [this, generation](const error_code& ec) {
        if (generation != m_generation) {
            return;
        }
        if (ec) {
            lost(false);
            return;
        }
        error_code ignored;
        m_socket.set_option(tcp::no_delay(true), ignored);
        m_state = State::Ready;
        // SELECT has to precede the waiting calls: Redis runs a connection's commands in order, so
        // they then run in the right database. Database 0 is what a new connection starts with.
        if (m_db != 0) {
            Call select;
            select.started = Clock::now();
            send(std::move(select));
        }
        std::deque<Call> again;
        // Emptied before sending, so that a later loss does not find the same calls in both
        // queues.
        again.swap(m_waiting);
        for (Call& c : again) {
            send(std::move(c));
        }
    });
    watch();
}

bool RedisChannel::around(int32_t gameId, const std::string& key, int32_t userId, const std::string& device,
                          Done& done) {
    if (m_state != State::Ready || !m_reader) {
        // Only starts the reconnect; this call is still refused, and later ones find the channel
        // ready.
        if (m_state == State::Idle && Clock::now() - m_connectStarted >= kReconnectGap) {
            connect();
        }
        return false;
    }
    if (m_calls.size() >= kMaxInFlight || (userId != 0 && !m_store.cachedOwner(gameId, userId, device))) {
        return false;
    }
    Call c;
    // Taken only after the last refusal, because a caller told false still needs its `done`.
    c.done = std::move(done);
    c.gameId = gameId;
    c.key = key;
    c.userId = userId;
    c.started = Clock::now();
    send(std::move(c));
    return true;
}

void RedisChannel::send(Call call) {
    if (!call.done) {
        appendCommand(m_out, {"SELECT", std::to_string(m_db)});
    } else {
        const RedisRankStore::Script& s = m_store.m_around;
        RedisArgs cmd{call.byText ? "EVAL" : "EVALSHA", call.byText ? s.text : s.sha};
        RedisArgs keys = RedisRankStore::aroundKeys(call.key, call.gameId, true);
        cmd.push_back(std::to_string(keys.size()));
        cmd.insert(cmd.end(), keys.begin(), keys.end());
        RedisArgs args = RedisRankStore::aroundArgs(call.userId);
        cmd.insert(cmd.end(), args.begin(), args.end());
        appendCommand(m_out, cmd);
    }
    // Must follow the order of the commands in m_out, since a reply carries nothing that names its
    // call.
    m_calls.push_back(std::move(call));
    // Everything the loop sends in this turn goes out in one write, after it.
    if (m_writing.empty() && !m_flushPosted) {
        // While a write is running no post is needed: its handler calls flush() again and picks up
        // what has gathered in m_out.
        m_flushPosted = true;
        const uint64_t generation = m_generation;
        net::post(m_loop, [this, generation] {
            if (generation == m_generation) {
                m_flushPosted = false;
                flush();
            }
        });
    }
    read();
    watch();
}

void RedisChannel::flush() {
    if (!m_writing.empty() || m_out.empty() || m_state != State::Ready) {
        return;
    }
    // async_write needs its buffer unchanged until it completes, so new commands go to m_out while
    // m_writing is on its way.
    m_writing.swap(m_out);
    const uint64_t generation = m_generation;
    net::async_write(m_socket, net::buffer(m_writing), [this, generation](const error_code& ec, size_t) {
        if (generation != m_generation) {
            return;
        }
        m_writing.clear();
        if (ec) {
            lost(true);
            return;
        }
        flush();
    });
}

void RedisChannel::read() {
    // One read at a time, and none without a call waiting. An idle connection closed by the server
    // is therefore noticed only when the next call is sent, and that call is then sent again on a
    // new connection.
    if (m_reading || m_calls.empty() || m_state != State::Ready) {
        return;
    }
    m_reading = true;
    const uint64_t generation = m_generation;
    m_socket.async_read_some(net::buffer(m_in), [this, generation](const error_code& ec, size_t n) {
        if (generation != m_generation) {
            return;
        }
        m_reading = false;
        if (ec || redisReaderFeed(m_reader, m_in.data(), n) != REDIS_OK) {
            lost(true);
            return;
        }
        // One chunk may hold several replies or only part of one; a null reply means the reader
        // needs more bytes, and it keeps the part it has.
        for (;;) {
            void* raw = nullptr;
            if (redisReaderGetReply(m_reader, &raw) != REDIS_OK) {
                lost(false); // not Redis's protocol: sending it the same again helps nothing
                return;
            }
            if (!raw) {
                break;
            }
            RedisReplyPtr reply(static_cast<redisReply*>(raw));
            if (m_calls.empty()) {
                lost(false); // a reply nobody asked for
                return;
            }
            Call c = std::move(m_calls.front());
            // Removed before answer(), which may queue the call again at the back or lose the
            // connection and empty m_calls.
            m_calls.pop_front();
            answer(std::move(c), reply.get());
            if (generation != m_generation) {
                return; // the answer cost the connection
            }
        }
        read();
    });
}

void RedisChannel::answer(Call call, const redisReply* reply) {
    if (!call.done) {
        if (reply->type == REDIS_REPLY_ERROR) {
            lost(false); // the database cannot be selected
        }
        return;
    }
    // The text goes to the back of the queue as a new command with its own reply. The check on
    // byText keeps a call from going round more than once.
    if (isNoScript(reply) && !call.byText) {
        call.byText = true; // the server lost its scripts (a restart, SCRIPT FLUSH): send the text
        send(std::move(call));
        return;
    }
    std::vector<RankRow> rows;
    bool named = false;
    // Rows that were parsed but not reported as named count as a failure too, and are cleared so
    // that `done` never gets a partial ranking.
    const bool ok = reply->type != REDIS_REPLY_ERROR && RedisRankStore::rowsOfAround(reply, rows, &named) && named;
    if (!ok) {
        rows.clear();
    }
    call.done(ok, rows);
}

void RedisChannel::lost(bool resend) {
    ++m_generation;
    error_code ignored;
    m_socket.close(ignored);
    m_state = State::Idle;
    m_out.clear();
    m_writing.clear();
    m_reading = false;
    m_flushPosted = false;
    std::deque<Call> calls;
    // Taken out first because `done` may call back into around(); it then meets an idle channel
    // with empty queues.
    calls.swap(m_calls);
    for (Call& c : m_waiting) {
        calls.push_back(std::move(c));
    }
    m_waiting.clear();
    std::vector<RankRow> none;
    for (Call& c : calls) {
        if (!c.done) {
            continue;
        }
        // Each call gets one more connection at most. One already sent again fails here, so a
        // server that keeps dropping connections cannot keep it circling.
        if (resend && !c.resent) {
            c.resent = true;
            m_waiting.push_back(std::move(c));
        } else {
            c.done(false, none);
        }
    }
    if (!m_waiting.empty()) {
        connect();
    }
}

void RedisChannel::watch() {
    // A single timer serves all connections in turn, so it carries no generation. It stops by
    // itself once nothing is connecting and no call waits.
    if (m_watching || (m_state != State::Connecting && m_calls.empty())) {
        return;
    }
    m_watching = true;
    m_timer.expires_after(kWatch);
    m_timer.async_wait([this](const error_code& ec) {
        m_watching = false;
        if (ec) {
            return;
        }
        const Clock::time_point now = Clock::now();
        // Replies come in order, so the front call is the one due next and the only one to check.
        // Lateness is seen at the next tick, up to kWatch after kTimeout has passed.
        if ((m_state == State::Connecting && now - m_connectStarted >= kTimeout) ||
            (m_state == State::Ready && !m_calls.empty() && now - m_calls.front().started >= kTimeout)) {
            lost(false);
        }
        watch();
    });
}

} // namespace rankd
