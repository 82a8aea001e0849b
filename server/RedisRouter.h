// Sends Redis commands to the server that holds their keys: either one server, or a Redis Cluster
// whose slot map it reads at start and keeps (CRC16 of a key's hash tag), following MOVED and ASK,
// refreshing the map on MOVED and finding the new master after a failover. Each node has a small
// pool of blocking hiredis connections, so every calling thread gets one of its own.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

struct redisContext;
struct redisReply;

namespace rankd {

struct RedisReplyDeleter {
    void operator()(redisReply* r) const;
};
using RedisReplyPtr = std::unique_ptr<redisReply, RedisReplyDeleter>;
using RedisArgs = std::vector<std::string>;

struct RedisAddress {
    std::string host;
    uint16_t port = 0;
    [[nodiscard]] std::string text() const { return host + ":" + std::to_string(port); }
};

class RedisRouter {
public:
    static constexpr int kSlots = 16384;
    static constexpr int kTimeoutMs = 2000;

    struct Stats {
        uint64_t moved = 0;      // MOVED answers followed
        uint64_t ask = 0;        // ASK answers followed
        uint64_t refreshes = 0;  // slot maps read
        uint64_t retries = 0;    // commands sent again after a lost node, TRYAGAIN or CLUSTERDOWN
    };

    // The slot of a key: CRC16 (XMODEM) of its hash tag (the text between the first '{' and the
    // next '}', when not empty) or of the whole key, modulo 16384.
    [[nodiscard]] static uint16_t slotOf(std::string_view key);

    // One server; `db` is selected on every connection. Null and *error when it does not answer.
    static std::unique_ptr<RedisRouter> single(const RedisAddress& server, int db, std::string* error);
    // A cluster known by one or more of its nodes. Null and *error when no seed gives a slot map
    // covering every slot.
    static std::unique_ptr<RedisRouter> cluster(const std::vector<RedisAddress>& seeds, std::string* error);
    ~RedisRouter();
    RedisRouter(const RedisRouter&) = delete;
    RedisRouter& operator=(const RedisRouter&) = delete;

    // Sends `commands` as one pipeline to the master of `routeKey`'s slot and reads every reply
    // (every command's keys must share that slot). Redirections and a lost node are dealt with
    // here, within a bounded number of attempts; other error replies are the caller's. False
    // when no node gave the answers.
    bool run(std::string_view routeKey, const std::vector<RedisArgs>& commands, std::vector<RedisReplyPtr>& out);

    [[nodiscard]] bool isCluster() const { return m_cluster; }
    // The server of single(), or the first seed of a cluster; the database of single().
    [[nodiscard]] const RedisAddress& server() const { return m_seeds.front(); }
    [[nodiscard]] int db() const { return m_db; }
    // "redis://HOST:PORT/DB" or "redis-cluster://HOST:PORT,..." (the seeds).
    [[nodiscard]] std::string describe() const;
    [[nodiscard]] Stats stats() const;
    // Reads the slot map again now (also done by itself on MOVED and after a lost node).
    bool refresh();

private:
    struct Node {
        RedisAddress address;
        std::mutex mutex; // guards idle
        std::vector<redisContext*> idle;
    };
    class Lease;

    RedisRouter(bool cluster, std::vector<RedisAddress> seeds, int db);
    redisContext* connect(const Node& node) const;
    redisContext* acquire(Node& node);
    void release(Node& node, redisContext* c);
    void dropIdle(Node& node);
    Node* nodeFor(const RedisAddress& address); // made when first named
    Node* ownerOf(uint16_t slot) const;
    // A refresh unless one ran in the last few milliseconds (many threads see the same MOVED).
    void refreshSoon();
    bool readSlots(Node& from, std::vector<std::pair<std::array<int, 2>, RedisAddress>>& ranges);

    const bool m_cluster;
    const std::vector<RedisAddress> m_seeds;
    const int m_db;
    mutable std::shared_mutex m_mapMutex; // guards m_nodes (the map, not the nodes) and m_owner
    std::map<std::string, std::unique_ptr<Node>> m_nodes; // by "host:port"; never removed
    std::array<Node*, kSlots> m_owner{};
    std::mutex m_refreshMutex; // one refresh at a time; guards m_lastRefresh
    std::chrono::steady_clock::time_point m_lastRefresh{};
    std::atomic<uint64_t> m_moved{0};
    std::atomic<uint64_t> m_ask{0};
    std::atomic<uint64_t> m_refreshes{0};
    std::atomic<uint64_t> m_retries{0};
};

} // namespace rankd
