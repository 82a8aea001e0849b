// A running tapfold-rankd for tests: the store under test (SQLite in the case's directory, or a
// private redis-server), the service on a free port of 127.0.0.1, and the real client library
// pointed at it. Redis cases skip with a message when redis-server is not installed.
#pragma once
#include "CCmdManager.h"
#include "RankServer.h"
#include "RedisClusterProcess.h"
#include "RedisProcess.h"
#include "RedisRankStore.h"
#include "SqliteRankStore.h"
#include "StoreUrl.h"
#include "TestEnv.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rankdtest {

enum class StoreKind { Sqlite, Redis, RedisCluster };

inline std::string storeName(const ::testing::TestParamInfo<StoreKind>& info) {
    switch (info.param) {
    case StoreKind::Sqlite:
        return "Sqlite";
    case StoreKind::Redis:
        return "Redis";
    default:
        return "RedisCluster";
    }
}

// The one cluster of a test program, started on first use and stopped at its exit; null and
// *error when it cannot start.
rankdkit::RedisClusterProcess* sharedCluster(std::string* error);

struct Entry {
    std::string key;
    int32_t value;
    char flag;
};

// One upload of ENTRIES for USER of DEVICE (game 7) through MGR; *codes gets one code an entry.
DBT_CLIENT_LIB::eErrCode uploadThrough(DBT_CLIENT_LIB::CCmdManager& mgr, const std::string& device, int32_t userId,
                                       const std::vector<Entry>& entries, std::vector<int>* codes);

class Rankd : public TestEnv, public ::testing::WithParamInterface<StoreKind> {
protected:
    static constexpr int kTestDeadlineMs = 400;

    void SetUp() override;
    void TearDown() override;

    // Starts the service on the open store (options: the defaults of the tests, then `tweak`).
    void startService(void (*tweak)(rankd::RankServerOptions&) = nullptr);
    void stopService();
    // Stops the service, closes and reopens the store, starts again on a new port.
    void restart();

    // Takes the Redis store's server away (Redis cases only).
    void stopRedis() { m_redis.stop(); }

    [[nodiscard]] uint16_t port() const { return m_server ? m_server->port() : 0; }
    [[nodiscard]] rankd::RankServer& server() { return *m_server; }
    // The store the next startService serves from (null: the opened one), e.g. a wrapper of it.
    void serveFrom(rankd::RankStore* store) { m_serveStore = store; }
    [[nodiscard]] rankd::RankStore& store() { return *m_store; }
    [[nodiscard]] rankd::SqliteRankStore* sqlite() {
        return dynamic_cast<rankd::SqliteRankStore*>(m_store.get());
    }
    [[nodiscard]] rankd::RedisRankStore* redisStore() {
        return dynamic_cast<rankd::RedisRankStore*>(m_store.get());
    }
    [[nodiscard]] rankdkit::RedisClusterProcess* cluster() { return m_cluster; }
    [[nodiscard]] std::vector<std::string> serviceLog();
    [[nodiscard]] bool serviceLogContains(const std::string& text);

    // The client library's commands.
    int create(const std::string& device);
    DBT_CLIENT_LIB::eErrCode rename(const std::string& device, int32_t userId, const std::string& name);
    DBT_CLIENT_LIB::eErrCode upload(const std::string& device, int32_t userId,
                                    const std::vector<Entry>& entries, std::vector<int>* codes);
    DBT_CLIENT_LIB::eErrCode ranking(const std::string& device, int32_t userId, const std::string& key,
                                     std::vector<DBT_CLIENT_LIB::SPointSearchMyPostionResult>* rows);

    DBT_CLIENT_LIB::CCmdManager m_mgr;

private:
    void openStore();

    rankdkit::RedisProcess m_redis;
    rankdkit::RedisClusterProcess* m_cluster = nullptr;
    std::string m_storeUrl;
    std::unique_ptr<rankd::RankStore> m_store;
    std::unique_ptr<rankd::RankServer> m_server;
    rankd::RankStore* m_serveStore = nullptr;
    std::mutex m_logMutex; // guards m_log
    std::vector<std::string> m_log;
};

} // namespace rankdtest
