/*
 * Turns a store URL into a StoreUrl and that into an open RankStore. parse() tells the kinds apart
 * by prefix, fills a local value and copies it to *out only on success, so a refused URL leaves
 * the caller's value as it was. openStore() then opens an SQLite path directly, while both Redis
 * kinds first build a router, single or cluster, which is moved into the same Redis store class.
 */
#include "StoreUrl.h"

#include "PubCore.h"
#include "RedisRankStore.h"
#include "RedisRouter.h"
#include "SqliteRankStore.h"

namespace rankd {
namespace {
// Digits only (no sign), at most `max`.
bool parseNumber(const std::string& text, long max, long* out) {
    long long v = 0;
    // A leading '-' is refused here, so "-0" fails although its value would lie in the range.
    if (text.empty() || text[0] == '-' || !pubcore::parseIntStrict(text, 0, max, v)) {
        return false;
    }
    *out = static_cast<long>(v);
    return true;
}

// "HOST:PORT" (HOST may be a bracket-less IPv6 address: the port follows the last colon).
bool parseHostPort(const std::string& text, bool portRequired, std::string* host, uint16_t* port) {
    size_t colon = text.rfind(':');
    *host = text.substr(0, colon);
    if (colon == std::string::npos) {
        return !portRequired && !host->empty();
    }
    long p = 0;
    // The bound makes the cast to uint16_t lossless. *host is already set when the port fails, and
    // parse() picks its error text by that.
    if (!parseNumber(text.substr(colon + 1), 65535, &p) || p == 0) {
        return false;
    }
    *port = static_cast<uint16_t>(p);
    return !host->empty();
}
} // namespace

bool StoreUrl::parse(const std::string& url, StoreUrl* out, std::string* error) {
    const std::string sqlite = "sqlite:";
    const std::string redis = "redis://";
    const std::string cluster = "redis-cluster://";
    StoreUrl u;
    if (url.compare(0, cluster.size(), cluster) == 0) {
        u.kind = Kind::RedisCluster;
        std::string rest = url.substr(cluster.size());
        size_t begin = 0;
        // `<=` lets an empty item be seen and refused: for "a:1," begin ends at 4, the size of the
        // text, and the last round gets "". An empty seed list fails the same way.
        while (begin <= rest.size()) {
            size_t comma = rest.find(',', begin);
            std::string item = rest.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
            std::string host;
            uint16_t port = 0;
            if (!parseHostPort(item, true, &host, &port)) {
                *error = "redis-cluster: every seed is HOST:PORT: " + url;
                return false;
            }
            u.seeds.emplace_back(host, port);
            if (comma == std::string::npos) {
                break;
            }
            begin = comma + 1;
        }
        *out = u;
        return true;
    }
    if (url.compare(0, sqlite.size(), sqlite) == 0) {
        u.kind = Kind::Sqlite;
        u.path = url.substr(sqlite.size());
        if (u.path.empty()) {
            *error = "sqlite: needs a file path";
            return false;
        }
        *out = u;
        return true;
    }
    if (url.compare(0, redis.size(), redis) == 0) {
        u.kind = Kind::Redis;
        std::string rest = url.substr(redis.size());
        size_t slash = rest.find('/');
        std::string hostPort = rest.substr(0, slash);
        if (slash != std::string::npos) {
            long db = 0;
            if (!parseNumber(rest.substr(slash + 1), 1 << 20, &db)) {
                *error = "redis: database must be a number: " + url;
                return false;
            }
            u.db = static_cast<int>(db);
        }
        if (!parseHostPort(hostPort, false, &u.host, &u.port)) {
            *error = u.host.empty() ? "redis: needs a host: " + url : "redis: bad port in " + url;
            return false;
        }
        *out = u;
        return true;
    }
    *error = "unknown store " + url +
             " (sqlite:PATH, redis://HOST:PORT[/DB] or redis-cluster://HOST:PORT[,HOST:PORT...])";
    return false;
}

std::unique_ptr<RankStore> openStore(const StoreUrl& url, std::string* error) {
    if (url.kind == StoreUrl::Kind::Sqlite) {
        return SqliteRankStore::open(url.path, error);
    }
    std::unique_ptr<RedisRouter> router;
    if (url.kind == StoreUrl::Kind::Redis) {
        router = RedisRouter::single({url.host, url.port}, url.db, error);
    } else {
        std::vector<RedisAddress> seeds;
        for (const auto& [host, port] : url.seeds) {
            seeds.push_back({host, port});
        }
        router = RedisRouter::cluster(seeds, error);
    }
    if (!router) {
        return nullptr;
    }
    // An explicit --redis-wait, 0 included, wins; only a negative value falls back to the default
    // for the kind.
    const int wait = url.redisWait >= 0 ? url.redisWait : url.kind == StoreUrl::Kind::RedisCluster ? 1 : 0;
    return RedisRankStore::open(std::move(router), wait, error);
}

} // namespace rankd
