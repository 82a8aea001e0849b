#include "RedisRankStore.h"

#include "RankRules.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rankd {
namespace {

constexpr size_t kBulkBatch = 500; // field pairs per command in a bulk load
constexpr uint32_t kMemberFlip = 0xffffffffu;

// Registration in one step: the device's id, or a new one from the counter (0 when ids ran out).
constexpr const char* kRegisterScript = "local id = redis.call('HGET', KEYS[1], ARGV[1]) "
                                        "if id then return tonumber(id) end "
                                        "id = redis.call('INCR', KEYS[2]) "
                                        "if id > 2147483647 then return 0 end "
                                        "redis.call('HSET', KEYS[1], ARGV[1], id) "
                                        "redis.call('HSET', KEYS[3], id, ARGV[1]) "
                                        "return id";

struct ReplyDeleter {
    void operator()(redisReply* r) const {
        if (r) {
            freeReplyObject(r);
        }
    }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;
using Args = std::vector<std::string>;

// Commands sent together, replies read in order: one round trip.
class Pipeline {
public:
    explicit Pipeline(redisContext* c) : m_c(c) {}
    void add(Args args) { m_cmds.push_back(std::move(args)); }
    // False when the connection failed; error replies are the caller's to look at.
    bool run(std::vector<ReplyPtr>& out) {
        for (const Args& a : m_cmds) {
            std::vector<const char*> argv;
            std::vector<size_t> lens;
            for (const std::string& s : a) {
                argv.push_back(s.data());
                lens.push_back(s.size());
            }
            if (redisAppendCommandArgv(m_c, static_cast<int>(argv.size()), argv.data(), lens.data()) !=
                REDIS_OK) {
                return false;
            }
        }
        out.clear();
        for (size_t i = 0; i < m_cmds.size(); ++i) {
            void* r = nullptr;
            if (redisGetReply(m_c, &r) != REDIS_OK || !r) {
                return false;
            }
            out.emplace_back(static_cast<redisReply*>(r));
        }
        m_cmds.clear();
        return true;
    }

private:
    redisContext* m_c;
    std::vector<Args> m_cmds;
};

bool isError(const ReplyPtr& r) {
    return !r || r->type == REDIS_REPLY_ERROR;
}

std::string text(const redisReply* r) {
    return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS) ? std::string(r->str, r->len)
                                                                                 : std::string();
}

int64_t integer(const redisReply* r) {
    if (!r) {
        return 0;
    }
    if (r->type == REDIS_REPLY_INTEGER) {
        return r->integer;
    }
    if (r->type == REDIS_REPLY_STRING) {
        return std::strtoll(r->str, nullptr, 10);
    }
    return 0;
}

int32_t scoreOf(const redisReply* r) {
    return static_cast<int32_t>(std::strtod(text(r).c_str(), nullptr));
}

// ZCOUNT bounds for the values strictly better than `score`.
Args strictlyBetter(const std::string& set, bool higherBetter, int32_t score) {
    std::string bound = "(" + std::to_string(score);
    return higherBetter ? Args{"ZCOUNT", set, bound, "+inf"} : Args{"ZCOUNT", set, "-inf", bound};
}

Args rangeWithScores(const std::string& set, bool higherBetter, int64_t begin, int64_t end) {
    Args a{"ZRANGE", set, std::to_string(begin), std::to_string(end - 1)};
    if (higherBetter) {
        a.push_back("REV");
    }
    a.push_back("WITHSCORES");
    return a;
}

} // namespace

// A connection from the pool for one operation; a broken one is dropped on return.
class RedisRankStore::Lease {
public:
    explicit Lease(RedisRankStore& store) : m_store(store), m_c(store.acquire()) {}
    ~Lease() {
        if (m_c) {
            m_store.release(m_c, m_c->err == 0);
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    [[nodiscard]] redisContext* get() const { return m_c; }

private:
    RedisRankStore& m_store;
    redisContext* m_c;
};

RedisRankStore::RedisRankStore(std::string host, uint16_t port, int db)
    : m_host(std::move(host)), m_port(port), m_db(db) {}

RedisRankStore::~RedisRankStore() {
    for (redisContext* c : m_idle) {
        redisFree(c);
    }
}

std::unique_ptr<RedisRankStore> RedisRankStore::open(const std::string& host, uint16_t port, int db,
                                                     std::string* error) {
    std::unique_ptr<RedisRankStore> store(new RedisRankStore(host, port, db));
    redisContext* c = store->connect(error);
    if (!c) {
        return nullptr;
    }
    store->release(c, true);
    return store;
}

redisContext* RedisRankStore::connect(std::string* error) const {
    timeval tv{kTimeoutMs / 1000, (kTimeoutMs % 1000) * 1000};
    redisContext* c = redisConnectWithTimeout(m_host.c_str(), m_port, tv);
    if (!c || c->err) {
        if (error) {
            *error = "cannot reach redis at " + m_host + ":" + std::to_string(m_port) + ": " +
                     (c ? c->errstr : "out of memory");
        }
        if (c) {
            redisFree(c);
        }
        return nullptr;
    }
    redisSetTimeout(c, tv);
    Pipeline p(c);
    p.add({"SELECT", std::to_string(m_db)});
    std::vector<ReplyPtr> r;
    if (!p.run(r) || isError(r[0])) {
        if (error) {
            *error = "redis refused database " + std::to_string(m_db);
        }
        redisFree(c);
        return nullptr;
    }
    return c;
}

redisContext* RedisRankStore::acquire() {
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        if (!m_idle.empty()) {
            redisContext* c = m_idle.back();
            m_idle.pop_back();
            return c;
        }
    }
    return connect(nullptr);
}

void RedisRankStore::release(redisContext* c, bool healthy) {
    if (!healthy) {
        redisFree(c);
        return;
    }
    std::lock_guard<std::mutex> lock(m_poolMutex);
    m_idle.push_back(c);
}

std::string RedisRankStore::describe() const {
    return "redis://" + m_host + ":" + std::to_string(m_port) + "/" + std::to_string(m_db);
}

std::string RedisRankStore::tableSetKey(const std::string& key) {
    return "tf:{t:" + key + "}:scores";
}

std::string RedisRankStore::tableOrderKey(const std::string& key) {
    return "tf:{t:" + key + "}:order";
}

std::string RedisRankStore::identityKey(int32_t gameId, const char* part) {
    return "tf:{g:" + std::to_string(gameId) + "}:" + part;
}

std::string RedisRankStore::member(bool higherBetter, int32_t userId) {
    // Read in descending text order (REV) for higher-is-better tables, so the id is flipped there.
    auto id = static_cast<uint32_t>(userId);
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%010u", higherBetter ? kMemberFlip - id : id);
    return buf;
}

int32_t RedisRankStore::userOfMember(bool higherBetter, const std::string& member) {
    auto v = static_cast<uint32_t>(std::strtoul(member.c_str(), nullptr, 10));
    return static_cast<int32_t>(higherBetter ? kMemberFlip - v : v);
}

int32_t RedisRankStore::registerDevice(int32_t gameId, const std::string& device) {
    Lease c(*this);
    if (!c.get()) {
        return 0;
    }
    Pipeline p(c.get());
    p.add({"EVAL", kRegisterScript, "3", identityKey(gameId, "devices"), identityKey(gameId, "next_id"),
           identityKey(gameId, "owners"), device});
    std::vector<ReplyPtr> r;
    if (!p.run(r) || isError(r[0])) {
        return 0;
    }
    int64_t id = integer(r[0].get());
    return id > 0 && id <= INT32_MAX ? static_cast<int32_t>(id) : 0;
}

StoreStatus RedisRankStore::checkOwner(int32_t gameId, int32_t userId, const std::string& device) {
    Lease c(*this);
    if (!c.get()) {
        return StoreStatus::Failed;
    }
    Pipeline p(c.get());
    p.add({"HGET", identityKey(gameId, "owners"), std::to_string(userId)});
    std::vector<ReplyPtr> r;
    if (!p.run(r) || isError(r[0])) {
        return StoreStatus::Failed;
    }
    return r[0]->type == REDIS_REPLY_STRING && text(r[0].get()) == device ? StoreStatus::Ok
                                                                          : StoreStatus::NotOwner;
}

StoreStatus RedisRankStore::rename(int32_t gameId, int32_t userId, const std::string& name) {
    Lease c(*this);
    if (!c.get()) {
        return StoreStatus::Failed;
    }
    Pipeline p(c.get());
    p.add({"HSET", identityKey(gameId, "names"), std::to_string(userId), name});
    std::vector<ReplyPtr> r;
    return p.run(r) && !isError(r[0]) ? StoreStatus::Ok : StoreStatus::Failed;
}

StoreStatus RedisRankStore::submit(const std::string& key, bool higherBetter, int32_t userId, int32_t value) {
    Lease c(*this);
    if (!c.get()) {
        return StoreStatus::Failed;
    }
    const std::string flag = higherBetter ? "1" : "0";
    Pipeline p(c.get());
    // The first upload fixes the order; GET hands back the order already fixed, if any.
    p.add({"SET", tableOrderKey(key), flag, "NX", "GET"});
    std::vector<ReplyPtr> r;
    if (!p.run(r) || isError(r[0])) {
        return StoreStatus::Failed;
    }
    if (r[0]->type == REDIS_REPLY_STRING && text(r[0].get()) != flag) {
        return StoreStatus::OrderMismatch;
    }
    p.add({"ZADD", tableSetKey(key), higherBetter ? "GT" : "LT", std::to_string(value),
           member(higherBetter, userId)});
    if (!p.run(r) || isError(r[0])) {
        return StoreStatus::Failed;
    }
    return StoreStatus::Ok;
}

bool RedisRankStore::around(int32_t gameId, const std::string& key, int32_t userId,
                            std::vector<RankRow>& rows) {
    Lease c(*this);
    if (!c.get()) {
        return false;
    }
    const std::string set = tableSetKey(key);
    Pipeline p(c.get());
    std::vector<ReplyPtr> r;
    p.add({"GET", tableOrderKey(key)});
    p.add({"ZCARD", set});
    if (!p.run(r) || isError(r[0]) || isError(r[1])) {
        return false;
    }
    if (r[0]->type != REDIS_REPLY_STRING) {
        return true; // no such table
    }
    const bool higher = text(r[0].get()) == "1";
    const int64_t count = integer(r[1].get());

    // The head, and the player's value and place.
    p.add(rangeWithScores(set, higher, 0, kMaxRankRows));
    if (userId != 0) {
        const std::string me = member(higher, userId);
        p.add({"ZSCORE", set, me});
        p.add({higher ? "ZREVRANK" : "ZRANK", set, me});
    }
    if (!p.run(r) || std::any_of(r.begin(), r.end(), [](const ReplyPtr& x) { return isError(x); })) {
        return false;
    }
    int64_t myIndex = -1;
    int32_t myScore = 0;
    if (userId != 0 && r[1]->type == REDIS_REPLY_STRING && r[2]->type == REDIS_REPLY_INTEGER) {
        myScore = scoreOf(r[1].get());
        myIndex = r[2]->integer;
    }
    RankWindow w = pickRankWindow(count, myIndex);
    struct Row {
        int64_t index;
        RankRow row;
    };
    std::vector<Row> picked;
    auto take = [&](const redisReply* range, int64_t firstIndex, int64_t limit) {
        for (size_t i = 0; i + 1 < range->elements && static_cast<int64_t>(i / 2) < limit; i += 2) {
            Row row;
            row.index = firstIndex + static_cast<int64_t>(i / 2);
            row.row.userId = userOfMember(higher, text(range->element[i]));
            row.row.score = scoreOf(range->element[i + 1]);
            picked.push_back(std::move(row));
        }
    };
    take(r[0].get(), 0, w.headEnd);

    int64_t aroundFirstPosition = 0;
    if (w.aroundEnd > w.aroundBegin) {
        p.add(rangeWithScores(set, higher, w.aroundBegin, w.aroundEnd));
        p.add(strictlyBetter(set, higher, myScore));
        if (!p.run(r) || isError(r[0]) || isError(r[1])) {
            return false;
        }
        size_t before = picked.size();
        take(r[0].get(), w.aroundBegin, w.aroundEnd - w.aroundBegin);
        if (picked.size() > before) {
            int32_t first = picked[before].row.score;
            if (first == myScore) {
                aroundFirstPosition = 1 + integer(r[1].get());
            } else {
                p.add(strictlyBetter(set, higher, first));
                if (!p.run(r) || isError(r[0])) {
                    return false;
                }
                aroundFirstPosition = 1 + integer(r[0].get());
            }
        }
    }
    std::vector<rankrules::PlacedValue> placed(picked.size());
    for (size_t i = 0; i < picked.size(); ++i) {
        placed[i] = {picked[i].index, picked[i].row.score};
    }
    const std::vector<int32_t> positions = rankrules::competitionPositions(
        placed, [aroundFirstPosition](size_t) { return aroundFirstPosition; });
    for (size_t i = 0; i < picked.size(); ++i) {
        picked[i].row.position = positions[i];
    }
    if (!picked.empty()) {
        Args names{"HMGET", identityKey(gameId, "names")};
        for (const Row& row : picked) {
            names.push_back(std::to_string(row.row.userId));
        }
        p.add(std::move(names));
        if (!p.run(r) || isError(r[0]) || r[0]->elements != picked.size()) {
            return false;
        }
        for (size_t i = 0; i < picked.size(); ++i) {
            picked[i].row.name = text(r[0]->element[i]);
            rows.push_back(std::move(picked[i].row));
        }
    }
    return true;
}

bool RedisRankStore::bulkLoad(int32_t gameId, const std::string& key, bool higherBetter,
                              const std::vector<BulkPlayer>& players, std::vector<int32_t>& ids) {
    Lease c(*this);
    if (!c.get()) {
        return false;
    }
    const std::string flag = higherBetter ? "1" : "0";
    Pipeline p(c.get());
    std::vector<ReplyPtr> r;
    p.add({"SET", tableOrderKey(key), flag, "NX", "GET"});
    p.add({"INCRBY", identityKey(gameId, "next_id"), std::to_string(players.size())});
    if (!p.run(r) || isError(r[0]) || isError(r[1]) ||
        (r[0]->type == REDIS_REPLY_STRING && text(r[0].get()) != flag)) {
        return false;
    }
    int64_t last = integer(r[1].get());
    int64_t first = last - static_cast<int64_t>(players.size()) + 1;
    if (first <= 0 || last > INT32_MAX) {
        return false;
    }
    for (size_t begin = 0; begin < players.size(); begin += kBulkBatch) {
        size_t end = std::min(players.size(), begin + kBulkBatch);
        Args devices{"HSET", identityKey(gameId, "devices")};
        Args owners{"HSET", identityKey(gameId, "owners")};
        Args names{"HSET", identityKey(gameId, "names")};
        Args scores{"ZADD", tableSetKey(key)};
        for (size_t i = begin; i < end; ++i) {
            auto id = static_cast<int32_t>(first + static_cast<int64_t>(i));
            std::string idText = std::to_string(id);
            devices.push_back(players[i].device);
            devices.push_back(idText);
            owners.push_back(idText);
            owners.push_back(players[i].device);
            names.push_back(idText);
            names.push_back(players[i].name);
            scores.push_back(std::to_string(players[i].value));
            scores.push_back(member(higherBetter, id));
        }
        p.add(std::move(devices));
        p.add(std::move(owners));
        p.add(std::move(names));
        p.add(std::move(scores));
        if (!p.run(r) || std::any_of(r.begin(), r.end(), [](const ReplyPtr& x) { return isError(x); })) {
            return false;
        }
    }
    for (size_t i = 0; i < players.size(); ++i) {
        ids.push_back(static_cast<int32_t>(first + static_cast<int64_t>(i)));
    }
    return true;
}

} // namespace rankd
