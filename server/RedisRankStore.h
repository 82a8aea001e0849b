// The Redis store: players and score tables live in Redis only, so several service instances
// can share one Redis or one Redis Cluster. A sorted set per table (ZADD GT or LT by the table's
// order), the device-to-id map, the id counter, owners and names in hashes. Every key carries a
// hash tag, per table or per game, so a table's keys share a slot, and so do a game's. Each
// request costs one round trip per slot it touches: a server-side script on the table's slot
// (an upload, or the position and rows of a ranking), one on the game's slot (registration,
// rename, the names of a ranking's rows, which one server reads in the ranking's own script);
// owner checks are answered from memory once seen. A new table first takes its place in its
// game's set of tables, under the cap, on the game's slot; only then is it made on its own. On
// one server, rankings can also run on a network loop's own connection (openChannel).
#pragma once
#include "RankStore.h"
#include "RedisRouter.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace rankd {

class RedisRankStore : public RankStore {
public:
    static constexpr int kWaitTimeoutMs = 1000;
    static constexpr size_t kOwnerCacheLimit = size_t{1} << 18; // some 25 MB of device ids at most

    // A store over `router`; writes are answered only once `waitReplicas` replicas hold them
    // (WAIT). Null and *error when the scripts cannot be loaded.
    static std::unique_ptr<RedisRankStore> open(std::unique_ptr<RedisRouter> router, int waitReplicas,
                                                std::string* error);
    ~RedisRankStore() override;

    [[nodiscard]] std::string describe() const override;
    int32_t registerDevice(int32_t gameId, const std::string& device) override;
    StoreStatus checkOwner(int32_t gameId, int32_t userId, const std::string& device) override;
    StoreStatus rename(int32_t gameId, int32_t userId, const std::string& name) override;
    StoreStatus submit(const std::string& key, bool higherBetter, int32_t userId, int32_t value,
                       TableGate* gate = nullptr) override;
    bool around(int32_t gameId, const std::string& key, int32_t userId, std::vector<RankRow>& rows) override;
    bool bulkLoad(int32_t gameId, const std::string& key, bool higherBetter,
                  const std::vector<BulkPlayer>& players, std::vector<int32_t>& ids) override;
    // One server: rankings on the loop's own connection (RedisChannel). A cluster: none.
    std::unique_ptr<RankChannel> openChannel(boost::asio::io_context& loop) override;

    // The key names, for operators and for the benchmark that issues the same commands by hand.
    [[nodiscard]] static std::string tableSetKey(const std::string& key);
    [[nodiscard]] static std::string tableOrderKey(const std::string& key);
    [[nodiscard]] static std::string identityKey(int32_t gameId, const char* part);
    // A player's member in a table's sorted set. Equal scores sort by member text; the text is
    // made so that either order lists equal values by ascending user id.
    [[nodiscard]] static std::string member(bool higherBetter, int32_t userId);
    [[nodiscard]] static int32_t userOfMember(bool higherBetter, const std::string& member);
    // The ranking script's text and its argument list after the keys (as around() sends it).
    [[nodiscard]] static const char* aroundScript();
    [[nodiscard]] static RedisArgs aroundArgs(int32_t userId);
    // Its keys; `withNames` (one server only) has the rows' names read in the same step.
    [[nodiscard]] static RedisArgs aroundKeys(const std::string& key, int32_t gameId, bool withNames);
    // The rows of the ranking script's reply, appended to `rows` with their positions, and their
    // names when the reply holds them (*named); an absent table gives none. False for a reply
    // that is no well-formed answer (then nothing is appended).
    static bool rowsOfAround(const redisReply* reply, std::vector<RankRow>& rows, bool* named);

    [[nodiscard]] RedisRouter& router() { return *m_router; }
    [[nodiscard]] int waitReplicas() const { return m_wait; }

    struct Script {
        const char* text;
        std::string sha;
    };

private:
    friend class RedisChannel; // the ranking script and the owners known
    RedisRankStore(std::unique_ptr<RedisRouter> router, int waitReplicas);
    // Runs a script on the slot of `keys[0]` (EVALSHA, or EVAL where the node lacks it), then
    // WAIT when `write` and replicas are asked for. The script's reply, or null on failure.
    RedisReplyPtr script(Script& s, const RedisArgs& keys, const RedisArgs& args, bool write);
    // One command on the slot of `routeKey`, then WAIT when `write`; null on failure.
    RedisReplyPtr command(const std::string& routeKey, RedisArgs cmd, bool write);
    bool waited(const std::vector<RedisReplyPtr>& replies) const;
    [[nodiscard]] bool cachedOwner(int32_t gameId, int32_t userId, const std::string& device);
    void rememberOwner(int32_t gameId, int32_t userId, const std::string& device);

    std::unique_ptr<RedisRouter> m_router;
    const int m_wait;
    Script m_register;
    Script m_submit;
    Script m_newTable;
    Script m_around;
    // An id's owner never changes once made, so a confirmed one is kept (up to the limit).
    std::mutex m_ownerMutex; // guards m_owners
    std::unordered_map<uint64_t, std::string> m_owners;
};

} // namespace rankd
