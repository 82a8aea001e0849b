// The --store URL of tapfold-rankd: "sqlite:PATH", "redis://HOST:PORT[/DB]" (one server) or
// "redis-cluster://HOST:PORT[,HOST:PORT...]" (seed nodes of a Redis Cluster), parsed and opened.
#pragma once
#include "RankStore.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rankd {

struct StoreUrl {
    enum class Kind { Sqlite, Redis, RedisCluster };
    static constexpr const char* kDefault = "sqlite:tapfold-rankd.db";
    static constexpr uint16_t kDefaultRedisPort = 6379;

    Kind kind = Kind::Sqlite;
    std::string path; // SQLite file
    std::string host; // Redis
    uint16_t port = kDefaultRedisPort;
    int db = 0;
    std::vector<std::pair<std::string, uint16_t>> seeds; // Redis Cluster
    // Replicas that must hold a write before it is answered (WAIT); -1 for the default: 1 on a
    // cluster, 0 on one server.
    int redisWait = -1;

    // False and *error for anything else.
    static bool parse(const std::string& url, StoreUrl* out, std::string* error);
};

// Opens the store the URL names; null and *error on failure.
[[nodiscard]] std::unique_ptr<RankStore> openStore(const StoreUrl& url, std::string* error);

} // namespace rankd
