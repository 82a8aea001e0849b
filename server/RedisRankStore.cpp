#include "RedisRankStore.h"

#include "RankRules.h"
#include "RedisChannel.h"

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
// KEYS: devices, next_id, owners. ARGV: device.
constexpr const char* kRegisterScript = "local id = redis.call('HGET', KEYS[1], ARGV[1]) "
                                        "if id then return tonumber(id) end "
                                        "id = redis.call('INCR', KEYS[2]) "
                                        "if id > 2147483647 then return 0 end "
                                        "redis.call('HSET', KEYS[1], ARGV[1], id) "
                                        "redis.call('HSET', KEYS[3], id, ARGV[1]) "
                                        "return id";

// An upload: 1 when stored, 0 when the table keeps the other order, 2 when there is no such
// table and the upload may not make it. Made, the table's order is the first upload's.
// KEYS: order, scores. ARGV: flag ("1" higher is better), value, member, "1" to make the table.
constexpr const char* kSubmitScript =
    "local o "
    "if ARGV[4] == '1' then o = redis.call('SET', KEYS[1], ARGV[1], 'NX', 'GET') "
    "else o = redis.call('GET', KEYS[1]) if not o then return 2 end end "
    "if o and o ~= ARGV[1] then return 0 end "
    "redis.call('ZADD', KEYS[2], ARGV[1] == '1' and 'GT' or 'LT', ARGV[2], ARGV[3]) "
    "return 1";

// A new table's place in its game's set of tables, checked against the cap in the same step:
// 1 when this call entered it, 2 when it is there already, 0 when the game is at the cap.
// KEYS: the game's tables. ARGV: table key, cap (0: none).
constexpr const char* kNewTableScript =
    "if redis.call('SISMEMBER', KEYS[1], ARGV[1]) == 1 then return 2 end "
    "local cap = tonumber(ARGV[2]) "
    "if cap > 0 and redis.call('SCARD', KEYS[1]) >= cap then return 0 end "
    "redis.call('SADD', KEYS[1], ARGV[1]) "
    "return 1";

// A ranking's rows in one step: nil for no table, else {order, count, my index (-1 without a
// value), head end, around begin, entries strictly better than the first row around, head rows,
// rows around}, rows as member, score pairs. The window is pickRankWindow's, with its sizes
// passed in; the caller checks that both agree.
// The rows around are read from one row before them: when that row's score differs from the
// first one's, the entries better than the first are exactly those above it, so only a tie
// costs a count. When the head ends at that row or next to it, one range reads both.
// With a third key (one server, where a script may reach the game's keys too) the rows' names
// follow as a ninth entry, so a ranking costs one round trip; a cluster reads them apart.
// KEYS: order, scores[, names]. ARGV: the player's member in a higher-is-better table or "",
// rows shown, head rows, the member in a lower-is-better table.
constexpr const char* kAroundScript =
    "local order = redis.call('GET', KEYS[1]) "
    "if not order then return false end "
    "local higher = order == '1' "
    "local set = KEYS[2] "
    "local count = redis.call('ZCARD', set) "
    "local rows, top = tonumber(ARGV[2]), tonumber(ARGV[3]) "
    "local me = -1 "
    "if ARGV[1] ~= '' then "
    "  local r "
    "  if higher then r = redis.call('ZREVRANK', set, ARGV[1]) else r = redis.call('ZRANK', set, ARGV[4]) end "
    "  if r then me = r end "
    "end "
    "local headEnd, ab, ae = math.min(count, rows), 0, 0 "
    "if count > rows and me >= rows then "
    "  local around = rows - top "
    "  ab = math.max(top, math.min(me - math.floor((around - 1) / 2), count - around)) "
    "  ae = ab + around "
    "  headEnd = top "
    "end "
    "local head, near, better = {}, {}, 0 "
    "local first, last = 0, headEnd - 1 "
    "if ae > ab then "
    "  first, last = ab - 1, ae - 1 "
    "  if first <= headEnd then first = 0 end "
    "end "
    "if last >= first then "
    "  local all "
    "  if higher then all = redis.call('ZRANGE', set, first, last, 'REV', 'WITHSCORES') "
    "  else all = redis.call('ZRANGE', set, first, last, 'WITHSCORES') end "
    "  if first == 0 then "
    "    for i = 1, 2 * headEnd do head[i] = all[i] end "
    "  elseif higher then head = redis.call('ZRANGE', set, 0, headEnd - 1, 'REV', 'WITHSCORES') "
    "  else head = redis.call('ZRANGE', set, 0, headEnd - 1, 'WITHSCORES') end "
    "  if ae > ab then "
    "    local k = 2 * (ab - first) "
    "    for i = k + 1, #all do near[i - k] = all[i] end "
    "    if ab == 0 or tonumber(all[k]) ~= tonumber(near[2]) then better = ab "
    "    elseif higher then better = redis.call('ZCOUNT', set, '(' .. near[2], '+inf') "
    "    else better = redis.call('ZCOUNT', set, '-inf', '(' .. near[2]) end "
    "  end "
    "end "
    "local out = {order, count, me, headEnd, ab, better, head, near} "
    "if KEYS[3] then "
    "  local ids, n = {}, 0 "
    "  for _, t in ipairs({head, near}) do "
    "    for i = 1, #t, 2 do "
    "      n = n + 1 "
    "      if higher then ids[n] = 4294967295 - tonumber(t[i]) else ids[n] = tonumber(t[i]) end "
    "    end "
    "  end "
    "  if n > 0 then out[9] = redis.call('HMGET', KEYS[3], unpack(ids)) else out[9] = {} end "
    "end "
    "return out";

bool isError(const redisReply* r) {
    return !r || r->type == REDIS_REPLY_ERROR;
}

bool isError(const RedisReplyPtr& r) {
    return isError(r.get());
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

bool startsWith(const redisReply* r, const char* prefix) {
    size_t n = std::strlen(prefix);
    return r && r->type == REDIS_REPLY_ERROR && r->len >= n && std::memcmp(r->str, prefix, n) == 0;
}

} // namespace

RedisRankStore::RedisRankStore(std::unique_ptr<RedisRouter> router, int waitReplicas)
    : m_router(std::move(router)),
      m_wait(waitReplicas), m_register{kRegisterScript, {}}, m_submit{kSubmitScript, {}},
      m_newTable{kNewTableScript, {}}, m_around{kAroundScript, {}} {}

RedisRankStore::~RedisRankStore() = default;

std::unique_ptr<RedisRankStore> RedisRankStore::open(std::unique_ptr<RedisRouter> router, int waitReplicas,
                                                     std::string* error) {
    std::unique_ptr<RedisRankStore> store(new RedisRankStore(std::move(router), waitReplicas));
    // The scripts' digests, from one node; a node that lacks a script later is sent its text.
    for (Script* s : {&store->m_register, &store->m_submit, &store->m_newTable, &store->m_around}) {
        std::vector<RedisReplyPtr> r;
        if (!store->m_router->run("tf", {{"SCRIPT", "LOAD", s->text}}, r) || r.size() != 1 ||
            r[0]->type != REDIS_REPLY_STRING) {
            *error = "redis at " + store->m_router->describe() + " did not load the store's scripts" +
                     (r.size() == 1 && isError(r[0]) ? ": " + std::string(r[0]->str, r[0]->len) : std::string());
            return nullptr;
        }
        s->sha = text(r[0].get());
    }
    return store;
}

bool RedisRankStore::waited(const std::vector<RedisReplyPtr>& replies) const {
    if (m_wait <= 0) {
        return true;
    }
    const redisReply* w = replies.back().get();
    return w && w->type == REDIS_REPLY_INTEGER && w->integer >= m_wait;
}

RedisReplyPtr RedisRankStore::script(Script& s, const RedisArgs& keys, const RedisArgs& args, bool write) {
    for (bool byText : {false, true}) {
        RedisArgs call{byText ? "EVAL" : "EVALSHA", byText ? s.text : s.sha, std::to_string(keys.size())};
        call.insert(call.end(), keys.begin(), keys.end());
        call.insert(call.end(), args.begin(), args.end());
        std::vector<RedisArgs> cmds{std::move(call)};
        if (write && m_wait > 0) {
            cmds.push_back({"WAIT", std::to_string(m_wait), std::to_string(kWaitTimeoutMs)});
        }
        std::vector<RedisReplyPtr> r;
        if (!m_router->run(keys.front(), cmds, r) || r.size() != cmds.size()) {
            return nullptr;
        }
        if (!byText && startsWith(r[0].get(), "NOSCRIPT")) {
            continue;
        }
        if (isError(r[0]) || (cmds.size() > 1 && !waited(r))) {
            return nullptr;
        }
        return std::move(r[0]);
    }
    return nullptr;
}

RedisReplyPtr RedisRankStore::command(const std::string& routeKey, RedisArgs cmd, bool write) {
    std::vector<RedisArgs> cmds{std::move(cmd)};
    if (write && m_wait > 0) {
        cmds.push_back({"WAIT", std::to_string(m_wait), std::to_string(kWaitTimeoutMs)});
    }
    std::vector<RedisReplyPtr> r;
    if (!m_router->run(routeKey, cmds, r) || r.size() != cmds.size() || isError(r[0]) ||
        (cmds.size() > 1 && !waited(r))) {
        return nullptr;
    }
    return std::move(r[0]);
}

std::string RedisRankStore::describe() const {
    return m_router->describe();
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
    RedisReplyPtr r = script(m_register,
                             {identityKey(gameId, "devices"), identityKey(gameId, "next_id"),
                              identityKey(gameId, "owners")},
                             {device}, true);
    int64_t id = integer(r.get());
    if (!r || id <= 0 || id > INT32_MAX) {
        return 0;
    }
    rememberOwner(gameId, static_cast<int32_t>(id), device);
    return static_cast<int32_t>(id);
}

bool RedisRankStore::cachedOwner(int32_t gameId, int32_t userId, const std::string& device) {
    const uint64_t k = (static_cast<uint64_t>(static_cast<uint32_t>(gameId)) << 32) | static_cast<uint32_t>(userId);
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    auto it = m_owners.find(k);
    return it != m_owners.end() && it->second == device;
}

void RedisRankStore::rememberOwner(int32_t gameId, int32_t userId, const std::string& device) {
    const uint64_t k = (static_cast<uint64_t>(static_cast<uint32_t>(gameId)) << 32) | static_cast<uint32_t>(userId);
    std::lock_guard<std::mutex> lock(m_ownerMutex);
    if (m_owners.size() >= kOwnerCacheLimit) {
        m_owners.clear(); // bounded: the ones still in use come back on their next check
    }
    m_owners[k] = device;
}

StoreStatus RedisRankStore::checkOwner(int32_t gameId, int32_t userId, const std::string& device) {
    if (cachedOwner(gameId, userId, device)) {
        return StoreStatus::Ok;
    }
    RedisReplyPtr r = command(identityKey(gameId, "owners"), {"HGET", identityKey(gameId, "owners"),
                                                              std::to_string(userId)},
                              false);
    if (!r) {
        return StoreStatus::Failed;
    }
    if (r->type != REDIS_REPLY_STRING || text(r.get()) != device) {
        return StoreStatus::NotOwner;
    }
    rememberOwner(gameId, userId, device);
    return StoreStatus::Ok;
}

StoreStatus RedisRankStore::rename(int32_t gameId, int32_t userId, const std::string& name) {
    const std::string names = identityKey(gameId, "names");
    return command(names, {"HSET", names, std::to_string(userId), name}, true) ? StoreStatus::Ok
                                                                              : StoreStatus::Failed;
}

StoreStatus RedisRankStore::submit(const std::string& key, bool higherBetter, int32_t userId, int32_t value,
                                   TableGate* gate) {
    const RedisArgs keys{tableOrderKey(key), tableSetKey(key)};
    RedisArgs args{higherBetter ? "1" : "0", std::to_string(value), member(higherBetter, userId), "0"};
    RedisReplyPtr r = script(m_submit, keys, args, true);
    if (!r || r->type != REDIS_REPLY_INTEGER) {
        return StoreStatus::Failed;
    }
    if (r->integer != 2) {
        return r->integer == 1 ? StoreStatus::Ok : StoreStatus::OrderMismatch;
    }
    // A new table. Its game's set of tables is on another slot than the table's keys, so it is
    // entered there first, under the cap in one step; a table entered by an upload that then
    // failed is made by the next upload to it, which then pays nothing.
    if (gate && !gate->take()) {
        return StoreStatus::NoBudget;
    }
    const std::string tables = identityKey(gameOfTableKey(key), "tables");
    RedisReplyPtr entered =
        script(m_newTable, {tables},
               {key, std::to_string(gate ? std::max<int64_t>(gate->maxTables(), 0) : 0)}, true);
    if (!entered || entered->type != REDIS_REPLY_INTEGER) {
        if (gate) {
            gate->giveBack();
        }
        return StoreStatus::Failed;
    }
    const bool made = entered->integer == 1;
    if (!made && gate) {
        gate->giveBack();
    }
    if (entered->integer == 0) {
        return StoreStatus::TooManyTables;
    }
    args.back() = "1";
    r = script(m_submit, keys, args, true);
    if (!r || r->type != REDIS_REPLY_INTEGER) {
        return StoreStatus::Failed;
    }
    if (r->integer != 1) {
        return StoreStatus::OrderMismatch; // another upload made it first, with the other order
    }
    if (made && gate) {
        gate->created(key);
    }
    return StoreStatus::Ok;
}

const char* RedisRankStore::aroundScript() {
    return kAroundScript;
}

RedisArgs RedisRankStore::aroundArgs(int32_t userId) {
    return {userId != 0 ? member(true, userId) : std::string(), std::to_string(kMaxRankRows),
            std::to_string(kTopRankRows), member(false, userId)};
}

bool RedisRankStore::rowsOfAround(const redisReply* r, std::vector<RankRow>& rows, bool* named) {
    *named = true;
    if (r->type == REDIS_REPLY_NIL) {
        return true; // no such table
    }
    if (r->type != REDIS_REPLY_ARRAY || (r->elements != 8 && r->elements != 9) ||
        r->element[6]->type != REDIS_REPLY_ARRAY || r->element[7]->type != REDIS_REPLY_ARRAY) {
        return false;
    }
    const bool higher = text(r->element[0]) == "1";
    const int64_t count = integer(r->element[1]);
    const int64_t myIndex = integer(r->element[2]);
    const RankWindow w = pickRankWindow(count, myIndex);
    const redisReply* head = r->element[6];
    const redisReply* near = r->element[7];
    // The script picks the same window as pickRankWindow; a difference is a fault, not an answer.
    if (integer(r->element[3]) != w.headEnd || integer(r->element[4]) != w.aroundBegin ||
        static_cast<int64_t>(head->elements / 2) != w.headEnd ||
        static_cast<int64_t>(near->elements / 2) != w.aroundEnd - w.aroundBegin) {
        return false;
    }
    const size_t first = rows.size();
    std::vector<rankrules::PlacedValue> placed;
    auto take = [&](const redisReply* range, int64_t firstIndex) {
        for (size_t i = 0; i + 1 < range->elements; i += 2) {
            RankRow row;
            row.userId = userOfMember(higher, text(range->element[i]));
            row.score = scoreOf(range->element[i + 1]);
            placed.push_back({firstIndex + static_cast<int64_t>(i / 2), row.score});
            rows.push_back(std::move(row));
        }
    };
    take(head, 0);
    take(near, w.aroundBegin);
    const int64_t aroundFirstPosition = 1 + integer(r->element[5]);
    const std::vector<int32_t> positions = rankrules::competitionPositions(
        placed, [aroundFirstPosition](size_t) { return aroundFirstPosition; });
    for (size_t i = 0; i < placed.size(); ++i) {
        rows[first + i].position = positions[i];
    }
    *named = r->elements == 9;
    if (*named) {
        const redisReply* n = r->element[8];
        if (n->type != REDIS_REPLY_ARRAY || n->elements != placed.size()) {
            rows.resize(first);
            return false;
        }
        for (size_t i = 0; i < placed.size(); ++i) {
            rows[first + i].name = text(n->element[i]);
        }
    }
    return true;
}

RedisArgs RedisRankStore::aroundKeys(const std::string& key, int32_t gameId, bool withNames) {
    RedisArgs keys{tableOrderKey(key), tableSetKey(key)};
    if (withNames) {
        keys.push_back(identityKey(gameId, "names"));
    }
    return keys;
}

bool RedisRankStore::around(int32_t gameId, const std::string& key, int32_t userId,
                            std::vector<RankRow>& rows) {
    // One server reads the names in the same script; a cluster keeps them on the game's slot.
    RedisReplyPtr r = script(m_around, aroundKeys(key, gameId, !m_router->isCluster()), aroundArgs(userId), false);
    if (!r) {
        return false;
    }
    std::vector<RankRow> picked;
    bool named = false;
    if (!rowsOfAround(r.get(), picked, &named)) {
        return false;
    }
    if (!named && !picked.empty()) {
        const std::string namesKey = identityKey(gameId, "names");
        RedisArgs names{"HMGET", namesKey};
        for (const RankRow& row : picked) {
            names.push_back(std::to_string(row.userId));
        }
        RedisReplyPtr n = command(namesKey, std::move(names), false);
        if (!n || n->type != REDIS_REPLY_ARRAY || n->elements != picked.size()) {
            return false;
        }
        for (size_t i = 0; i < picked.size(); ++i) {
            picked[i].name = text(n->element[i]);
        }
    }
    for (RankRow& row : picked) {
        rows.push_back(std::move(row));
    }
    return true;
}

std::unique_ptr<RankChannel> RedisRankStore::openChannel(boost::asio::io_context& loop) {
    if (m_router->isCluster()) {
        return nullptr; // the rows and their names live on two slots, so on two nodes
    }
    return RedisChannel::open(*this, loop, m_router->server(), m_router->db());
}

bool RedisRankStore::bulkLoad(int32_t gameId, const std::string& key, bool higherBetter,
                              const std::vector<BulkPlayer>& players, std::vector<int32_t>& ids) {
    const std::string flag = higherBetter ? "1" : "0";
    RedisReplyPtr order = command(tableOrderKey(key), {"SET", tableOrderKey(key), flag, "NX", "GET"}, false);
    if (!order || (order->type == REDIS_REPLY_STRING && text(order.get()) != flag)) {
        return false;
    }
    const std::string tables = identityKey(gameId, "tables");
    if (!command(tables, {"SADD", tables, key}, false)) {
        return false;
    }
    const std::string counter = identityKey(gameId, "next_id");
    RedisReplyPtr last = command(counter, {"INCRBY", counter, std::to_string(players.size())}, false);
    if (!last) {
        return false;
    }
    int64_t first = integer(last.get()) - static_cast<int64_t>(players.size()) + 1;
    if (first <= 0 || integer(last.get()) > INT32_MAX) {
        return false;
    }
    auto ok = [this](const std::string& routeKey, std::vector<RedisArgs> cmds) {
        if (m_wait > 0) {
            cmds.push_back({"WAIT", std::to_string(m_wait), std::to_string(kWaitTimeoutMs)});
        }
        std::vector<RedisReplyPtr> r;
        return m_router->run(routeKey, cmds, r) && r.size() == cmds.size() &&
               std::none_of(r.begin(), r.end(), [](const RedisReplyPtr& x) { return isError(x); }) && waited(r);
    };
    for (size_t begin = 0; begin < players.size(); begin += kBulkBatch) {
        size_t end = std::min(players.size(), begin + kBulkBatch);
        RedisArgs devices{"HSET", identityKey(gameId, "devices")};
        RedisArgs owners{"HSET", identityKey(gameId, "owners")};
        RedisArgs names{"HSET", identityKey(gameId, "names")};
        RedisArgs scores{"ZADD", tableSetKey(key)};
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
        // A game's hashes share one slot, a table's set another: one pipeline each.
        if (!ok(counter, {std::move(devices), std::move(owners), std::move(names)}) ||
            !ok(tableSetKey(key), {std::move(scores)})) {
            return false;
        }
    }
    for (size_t i = 0; i < players.size(); ++i) {
        const auto id = static_cast<int32_t>(first + static_cast<int64_t>(i));
        ids.push_back(id);
        rememberOwner(gameId, id, players[i].device); // as a registration does
    }
    return true;
}

} // namespace rankd
