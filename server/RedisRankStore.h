// The Redis store: players and score tables live in Redis only, so several service instances
// can share one Redis. A sorted set per table (ZADD GT or LT by the table's order), the
// device-to-id map, the id counter, owners and names in hashes. Every key carries a hash tag,
// per table or per game, so the same layout works on Redis Cluster.
#pragma once
#include "RankStore.h"

#include <memory>
#include <mutex>
#include <vector>

struct redisContext;

namespace rankd {

class RedisRankStore : public RankStore {
public:
    static constexpr int kTimeoutMs = 2000;

    // Connects once to check the server; null and *error when it does not answer.
    static std::unique_ptr<RedisRankStore> open(const std::string& host, uint16_t port, int db,
                                                std::string* error);
    ~RedisRankStore() override;

    [[nodiscard]] std::string describe() const override;
    int32_t registerDevice(int32_t gameId, const std::string& device) override;
    StoreStatus checkOwner(int32_t gameId, int32_t userId, const std::string& device) override;
    StoreStatus rename(int32_t gameId, int32_t userId, const std::string& name) override;
    StoreStatus submit(const std::string& key, bool higherBetter, int32_t userId, int32_t value) override;
    bool around(int32_t gameId, const std::string& key, int32_t userId, std::vector<RankRow>& rows) override;
    bool bulkLoad(int32_t gameId, const std::string& key, bool higherBetter,
                  const std::vector<BulkPlayer>& players, std::vector<int32_t>& ids) override;

    // The key names, for operators and for the benchmark that issues the same commands by hand.
    [[nodiscard]] static std::string tableSetKey(const std::string& key);
    [[nodiscard]] static std::string tableOrderKey(const std::string& key);
    [[nodiscard]] static std::string identityKey(int32_t gameId, const char* part);
    // A player's member in a table's sorted set. Equal scores sort by member text; the text is
    // made so that either order lists equal values by ascending user id.
    [[nodiscard]] static std::string member(bool higherBetter, int32_t userId);
    [[nodiscard]] static int32_t userOfMember(bool higherBetter, const std::string& member);

private:
    class Lease;
    RedisRankStore(std::string host, uint16_t port, int db);
    redisContext* connect(std::string* error) const;
    redisContext* acquire();
    void release(redisContext* c, bool healthy);

    std::string m_host;
    uint16_t m_port;
    int m_db;
    std::mutex m_poolMutex; // guards m_idle
    std::vector<redisContext*> m_idle;
};

} // namespace rankd
