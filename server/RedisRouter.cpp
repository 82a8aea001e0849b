/*
 * Sends a pipeline of commands to the Redis node that serves a key's hash slot and hands back one
 * reply per command. run() looks the slot up in the slot map, leases a pooled connection to that
 * node and, in a cluster, follows redirections and re-reads the map when a node fails. Nodes live
 * in m_nodes and the slot map points into it, both under m_mapMutex; each node guards its own idle
 * connections. A single server uses the same path with every slot mapped to its one node. A router
 * comes from single() or cluster(), which fill the map before run() is used.
 */
#include "RedisRouter.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace rankd {
namespace {

constexpr int kClusterAttempts = 10; // about 0.7 s of back-off: a resharding step, not a failover
constexpr int kSingleAttempts = 2;   // a pooled connection the server closed, then a fresh one
// The step is multiplied by the attempt number, so the waits go 20, 40, 60, 80 ms and then stay at
// the 100 ms cap.
constexpr auto kBackoffStep = std::chrono::milliseconds(20);
constexpr auto kBackoffMax = std::chrono::milliseconds(100);
// Many threads tend to meet the same moved slot or lost node at once; within this gap they share
// one reading of the map.
constexpr auto kRefreshGap = std::chrono::milliseconds(50);
// No new attempt starts after this long: a node that hangs instead of refusing costs a request
// this much at most, plus the one attempt's own time-out.
constexpr auto kGiveUpAfter = std::chrono::milliseconds(RedisRouter::kTimeoutMs);

// CRC-16 with polynomial 0x1021, start value 0 and the high bit first, as Redis Cluster uses for
// key slots. It must agree with the servers bit for bit, or keys are sent to the wrong nodes.
// "123456789" gives 0x31C3.
uint16_t crc16(const char* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<unsigned char>(p[i]) << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// Only error replies match, so a stored string that happens to begin with "MOVED " is not taken
// for a redirection.
bool startsWith(const redisReply* r, const char* prefix) {
    size_t n = std::strlen(prefix);
    return r && r->type == REDIS_REPLY_ERROR && r->len >= n && std::memcmp(r->str, prefix, n) == 0;
}

// "MOVED 3999 127.0.0.1:6381" and "ASK ..." name the node to go to.
bool redirectTarget(const redisReply* r, RedisAddress* to) {
    std::string text(r->str, r->len);
    size_t space = text.rfind(' ');
    size_t colon = text.rfind(':');
    if (space == std::string::npos || colon == std::string::npos || colon < space) {
        return false;
    }
    long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535) {
        return false;
    }
    to->host = text.substr(space + 1, colon - space - 1);
    to->port = static_cast<uint16_t>(port);
    return !to->host.empty();
}

// Lengths are passed along with the pointers, so names and values may hold spaces or zero bytes.
// Success means only that the command is in the output buffer; it goes out when the first reply is
// asked for.
bool appendArgs(redisContext* c, const RedisArgs& a) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    argv.reserve(a.size());
    lens.reserve(a.size());
    for (const std::string& s : a) {
        argv.push_back(s.data());
        lens.push_back(s.size());
    }
    return redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data()) == REDIS_OK;
}

} // namespace

void RedisReplyDeleter::operator()(redisReply* r) const {
    if (r) {
        freeReplyObject(r);
    }
}

// A connection of a node for one pipeline; a broken one is closed on return.
class RedisRouter::Lease {
public:
    // May block while connecting when the node has no idle connection, and get() is null when that
    // fails, so check it before use.
    Lease(RedisRouter& router, Node& node) : m_router(router), m_node(node), m_c(router.acquire(node)) {}
    ~Lease() {
        if (m_c) {
            m_router.release(m_node, m_c);
        }
    }
    // A copy would put the same connection into the idle list twice, and two threads could then
    // share it.
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    [[nodiscard]] redisContext* get() const { return m_c; }

private:
    RedisRouter& m_router;
    Node& m_node;
    redisContext* m_c;
};

// Only the text between the first '{' and the next '}' is hashed, so "tf:{t:abc}:scores" and
// "tf:{t:abc}:order" both hash "t:abc" and share a slot. With no closing brace, or with "{}", the
// whole key counts. The mask works as a remainder only while kSlots is a power of two.
uint16_t RedisRouter::slotOf(std::string_view key) {
    size_t open = key.find('{');
    if (open != std::string_view::npos) {
        size_t close = key.find('}', open + 1);
        if (close != std::string_view::npos && close > open + 1) {
            key = key.substr(open + 1, close - open - 1);
        }
    }
    return static_cast<uint16_t>(crc16(key.data(), key.size()) & (kSlots - 1));
}

RedisRouter::RedisRouter(bool cluster, std::vector<RedisAddress> seeds, int db)
    : m_cluster(cluster), m_seeds(std::move(seeds)), m_db(db) {}

// Closes idle connections only; a leased one is not in the list, so no run() may still be going
// on.
RedisRouter::~RedisRouter() {
    for (auto& [name, node] : m_nodes) {
        dropIdle(*node);
    }
}

std::unique_ptr<RedisRouter> RedisRouter::single(const RedisAddress& server, int db, std::string* error) {
    std::unique_ptr<RedisRouter> r(new RedisRouter(false, {server}, db));
    Node* node = r->nodeFor(server);
    // Connecting here reports a wrong address or database at start-up; the connection then goes to
    // the pool for the first request.
    redisContext* c = r->connect(*node);
    if (!c) {
        *error = "cannot reach redis at " + server.text() + (db != 0 ? " (or it refused database " +
                                                                           std::to_string(db) + ")"
                                                                     : std::string());
        return nullptr;
    }
    r->release(*node, c);
    r->m_owner.fill(node);
    return r;
}

std::unique_ptr<RedisRouter> RedisRouter::cluster(const std::vector<RedisAddress>& seeds, std::string* error) {
    std::unique_ptr<RedisRouter> r(new RedisRouter(true, seeds, 0));
    if (seeds.empty() || !r->refresh()) {
        *error = "no seed of the redis cluster gave a slot map";
        return nullptr;
    }
    std::shared_lock<std::shared_mutex> lock(r->m_mapMutex);
    // Full coverage is demanded only at start. A later refresh may leave slots without an owner,
    // which run() meets by reading the map again.
    if (std::find(r->m_owner.begin(), r->m_owner.end(), nullptr) != r->m_owner.end()) {
        *error = "the redis cluster does not cover every slot";
        return nullptr;
    }
    return r;
}

std::string RedisRouter::describe() const {
    if (!m_cluster) {
        return "redis://" + m_seeds.front().text() + "/" + std::to_string(m_db);
    }
    std::string out = "redis-cluster://";
    for (size_t i = 0; i < m_seeds.size(); ++i) {
        out += (i ? "," : "") + m_seeds[i].text();
    }
    return out;
}

RedisRouter::Stats RedisRouter::stats() const {
    Stats s;
    s.moved = m_moved.load();
    s.ask = m_ask.load();
    s.refreshes = m_refreshes.load();
    s.retries = m_retries.load();
    return s;
}

// The same time limit covers connecting and each later read or write. It is split into seconds and
// microseconds: 2500 ms would become 2 s and 500000 us.
redisContext* RedisRouter::connect(const Node& node) const {
    timeval tv{kTimeoutMs / 1000, (kTimeoutMs % 1000) * 1000};
    redisContext* c = redisConnectWithTimeout(node.address.host.c_str(), node.address.port, tv);
    if (!c || c->err) {
        if (c) {
            redisFree(c);
        }
        return nullptr;
    }
    redisSetTimeout(c, tv);
    // The chosen database belongs to the connection, not the server, so each new connection
    // selects it again.
    if (m_db != 0) {
        auto* r = static_cast<redisReply*>(redisCommand(c, "SELECT %d", m_db));
        bool ok = r && r->type != REDIS_REPLY_ERROR;
        if (r) {
            freeReplyObject(r);
        }
        if (!ok) {
            redisFree(c);
            return nullptr;
        }
    }
    return c;
}

redisContext* RedisRouter::acquire(Node& node) {
    {
        std::lock_guard<std::mutex> lock(node.mutex);
        if (!node.idle.empty()) {
            redisContext* c = node.idle.back();
            node.idle.pop_back();
            return c;
        }
    }
    // Connecting happens after the lock is released, so a slow node does not hold up threads that
    // return or take idle connections.
    return connect(node);
}

void RedisRouter::release(Node& node, redisContext* c) {
    // A context with err set cannot be used again. An error reply from Redis does not set it, so
    // such a connection is kept. All replies must have been read by now, or the next user would
    // get the leftovers.
    if (c->err != 0) {
        redisFree(c);
        return;
    }
    std::lock_guard<std::mutex> lock(node.mutex);
    node.idle.push_back(c);
}

void RedisRouter::dropIdle(Node& node) {
    std::vector<redisContext*> idle;
    {
        std::lock_guard<std::mutex> lock(node.mutex);
        idle.swap(node.idle);
    }
    for (redisContext* c : idle) {
        redisFree(c);
    }
}

// Takes m_mapMutex itself, so it must not be called with that lock held. The pointer outlives the
// lock because nodes are held by unique_ptr and stay in the map.
RedisRouter::Node* RedisRouter::nodeFor(const RedisAddress& address) {
    const std::string name = address.text();
    {
        std::shared_lock<std::shared_mutex> lock(m_mapMutex);
        auto it = m_nodes.find(name);
        if (it != m_nodes.end()) {
            return it->second.get();
        }
    }
    std::unique_lock<std::shared_mutex> lock(m_mapMutex);
    // Another thread may have added the node between the two locks, so the entry is checked again
    // before one is made.
    auto& slot = m_nodes[name];
    if (!slot) {
        slot = std::make_unique<Node>();
        slot->address = address;
    }
    return slot.get();
}

RedisRouter::Node* RedisRouter::ownerOf(uint16_t slot) const {
    std::shared_lock<std::shared_mutex> lock(m_mapMutex);
    return m_owner[slot];
}

bool RedisRouter::readSlots(Node& from, std::vector<std::pair<std::array<int, 2>, RedisAddress>>& ranges) {
    Lease c(*this, from);
    if (!c.get()) {
        return false;
    }
    auto* raw = static_cast<redisReply*>(redisCommand(c.get(), "CLUSTER SLOTS"));
    RedisReplyPtr r(raw);
    if (!r || r->type != REDIS_REPLY_ARRAY) {
        return false;
    }
    // Drops what an earlier node's malformed answer may have left behind.
    ranges.clear();
    for (size_t i = 0; i < r->elements; ++i) {
        const redisReply* e = r->element[i];
        if (e->type != REDIS_REPLY_ARRAY || e->elements < 3 || e->element[0]->type != REDIS_REPLY_INTEGER ||
            e->element[1]->type != REDIS_REPLY_INTEGER || e->element[2]->type != REDIS_REPLY_ARRAY ||
            e->element[2]->elements < 2) {
            return false;
        }
        const redisReply* master = e->element[2];
        RedisAddress a;
        if (master->element[0]->type == REDIS_REPLY_STRING) {
            a.host.assign(master->element[0]->str, master->element[0]->len);
        }
        // An empty or unknown host is the node that answered.
        if (a.host.empty() || a.host == "?") {
            a.host = from.address.host;
        }
        long long port = master->element[1]->type == REDIS_REPLY_INTEGER ? master->element[1]->integer : 0;
        long long lo = e->element[0]->integer;
        long long hi = e->element[1]->integer;
        // refresh() uses lo and hi as indexes into m_owner, so an out-of-range answer has to be
        // refused here. Both ends are inclusive.
        if (port <= 0 || port > 65535 || lo < 0 || hi >= kSlots || lo > hi) {
            return false;
        }
        a.port = static_cast<uint16_t>(port);
        ranges.push_back({{static_cast<int>(lo), static_cast<int>(hi)}, a});
    }
    return !ranges.empty();
}

// Asks the seeds first, then the other known nodes, and the first usable answer replaces the whole
// map. m_refreshMutex lets one thread do this at a time and guards m_lastRefresh.
bool RedisRouter::refresh() {
    if (!m_cluster) {
        return true;
    }
    std::lock_guard<std::mutex> refreshLock(m_refreshMutex);
    std::vector<Node*> ask;
    for (const RedisAddress& s : m_seeds) {
        ask.push_back(nodeFor(s));
    }
    {
        std::shared_lock<std::shared_mutex> lock(m_mapMutex);
        for (auto& [name, node] : m_nodes) {
            if (std::find(ask.begin(), ask.end(), node.get()) == ask.end()) {
                ask.push_back(node.get());
            }
        }
    }
    std::vector<std::pair<std::array<int, 2>, RedisAddress>> ranges;
    for (Node* n : ask) {
        if (!readSlots(*n, ranges)) {
            continue;
        }
        std::vector<std::pair<std::array<int, 2>, Node*>> owners;
        for (const auto& [range, address] : ranges) {
            // Nodes are resolved before the exclusive lock below, since nodeFor() takes the same
            // mutex.
            owners.push_back({range, nodeFor(address)});
        }
        std::unique_lock<std::shared_mutex> lock(m_mapMutex);
        // Cleared first, so a slot missing from the new answer does not keep its old owner.
        m_owner.fill(nullptr);
        for (const auto& [range, node] : owners) {
            std::fill(m_owner.begin() + range[0], m_owner.begin() + range[1] + 1, node);
        }
        m_lastRefresh = std::chrono::steady_clock::now();
        ++m_refreshes;
        return true;
    }
    // A failed round counts too, so refreshSoon() does not ask unreachable nodes again at once.
    m_lastRefresh = std::chrono::steady_clock::now();
    return false;
}

void RedisRouter::refreshSoon() {
    {
        // Another thread reading the map now is as good as this one doing it.
        std::unique_lock<std::mutex> lock(m_refreshMutex, std::try_to_lock);
        if (!lock.owns_lock() || std::chrono::steady_clock::now() - m_lastRefresh < kRefreshGap) {
            return;
        }
    }
    // The lock has been released above because refresh() takes the same mutex.
    refresh();
}

// True means that a reply to each command arrived, and error replies may be among them; on false,
// `out` is untouched. A retry sends the whole pipeline again, so commands that ran before the
// failure run twice. In a cluster, all keys must lie in routeKey's slot.
bool RedisRouter::run(std::string_view routeKey, const std::vector<RedisArgs>& commands,
                      std::vector<RedisReplyPtr>& out) {
    const uint16_t slot = slotOf(routeKey);
    Node* target = ownerOf(slot);
    bool asking = false;
    bool backOff = false; // redirections are followed at once; the rest wait a little
    int redirects = 0;
    const int attempts = m_cluster ? kClusterAttempts : kSingleAttempts;
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    for (int attempt = 0; attempt < attempts && (attempt == 0 || std::chrono::steady_clock::now() < giveUp);
         ++attempt) {
        if (backOff) {
            ++m_retries;
            std::this_thread::sleep_for(std::min(kBackoffMax, kBackoffStep * attempt));
        }
        backOff = true;
        if (!target) {
            refreshSoon();
            target = ownerOf(slot);
            if (!target) {
                continue;
            }
        }
        std::vector<RedisReplyPtr> replies;
        bool sent = false;
        {
            Lease c(*this, *target);
            if (c.get()) {
                sent = true;
                for (const RedisArgs& a : commands) {
                    // ASKING holds for the next command only, so each command gets its own.
                    if ((asking && !appendArgs(c.get(), {"ASKING"})) || !appendArgs(c.get(), a)) {
                        sent = false;
                        break;
                    }
                }
                const size_t expected = commands.size() * (asking ? 2 : 1);
                for (size_t i = 0; sent && i < expected; ++i) {
                    void* r = nullptr;
                    if (redisGetReply(c.get(), &r) != REDIS_OK || !r) {
                        sent = false;
                        break;
                    }
                    RedisReplyPtr reply(static_cast<redisReply*>(r));
                    // Each ASKING has a reply of its own in front of the command's: two commands
                    // give four replies, and those at 1 and 3 are kept.
                    if (!asking || i % 2 == 1) {
                        replies.push_back(std::move(reply));
                    }
                }
            }
        }
        if (!sent) {
            // The node is gone or stopped answering: its other connections are as good as dead,
            // and in a cluster its slots may have a new master by now.
            dropIdle(*target);
            if (!m_cluster) {
                continue;
            }
            refreshSoon();
            target = ownerOf(slot);
            asking = false;
            continue;
        }
        asking = false;
        bool again = false;
        bool redirected = false;
        if (m_cluster) {
            for (const RedisReplyPtr& r : replies) {
                RedisAddress to;
                if (startsWith(r.get(), "MOVED ") && redirectTarget(r.get(), &to)) {
                    ++m_moved;
                    // The map is read again for the other slots that moved with this one; the
                    // answer itself is the newest word on this slot.
                    refreshSoon();
                    target = nodeFor(to);
                    {
                        std::unique_lock<std::shared_mutex> lock(m_mapMutex);
                        m_owner[slot] = target;
                    }
                    again = redirected = true;
                    break;
                }
                // The slot is still being moved and its old node remains the owner, so the map is
                // left alone and only the next attempt goes to the named node.
                if (startsWith(r.get(), "ASK ") && redirectTarget(r.get(), &to)) {
                    ++m_ask;
                    target = nodeFor(to);
                    asking = true;
                    again = redirected = true;
                    break;
                }
                // Passing states of a cluster: the attempt is repeated after a wait. Other errors
                // go to the caller as replies.
                if (startsWith(r.get(), "TRYAGAIN") || startsWith(r.get(), "CLUSTERDOWN") ||
                    startsWith(r.get(), "LOADING")) {
                    again = true;
                    break;
                }
            }
        }
        if (again) {
            // A redirection is followed at once, but nodes that send the slot back and forth
            // (one already handed it over, the other not yet told) are given a moment.
            redirects += redirected;
            // The first two redirections are followed without a wait; from the third on, each one
            // waits.
            backOff = !redirected || redirects > 2;
            continue;
        }
        out = std::move(replies);
        return true;
    }
    return false;
}

} // namespace rankd
