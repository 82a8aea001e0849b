#include "StoreUrl.h"

#include "PubCore.h"
#include "RedisRankStore.h"
#include "SqliteRankStore.h"

namespace rankd {
namespace {
// Digits only (no sign), at most `max`.
bool parseNumber(const std::string& text, long max, long* out) {
    long long v = 0;
    if (text.empty() || text[0] == '-' || !pubcore::parseIntStrict(text, 0, max, v)) {
        return false;
    }
    *out = static_cast<long>(v);
    return true;
}
} // namespace

bool StoreUrl::parse(const std::string& url, StoreUrl* out, std::string* error) {
    const std::string sqlite = "sqlite:";
    const std::string redis = "redis://";
    StoreUrl u;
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
        size_t colon = hostPort.rfind(':');
        u.host = hostPort.substr(0, colon);
        if (colon != std::string::npos) {
            long port = 0;
            if (!parseNumber(hostPort.substr(colon + 1), 65535, &port) || port == 0) {
                *error = "redis: bad port in " + url;
                return false;
            }
            u.port = static_cast<uint16_t>(port);
        }
        if (u.host.empty()) {
            *error = "redis: needs a host: " + url;
            return false;
        }
        *out = u;
        return true;
    }
    *error = "unknown store " + url + " (sqlite:PATH or redis://HOST:PORT[/DB])";
    return false;
}

std::unique_ptr<RankStore> openStore(const StoreUrl& url, std::string* error) {
    if (url.kind == StoreUrl::Kind::Sqlite) {
        return SqliteRankStore::open(url.path, error);
    }
    return RedisRankStore::open(url.host, url.port, url.db, error);
}

} // namespace rankd
