// tapfold-rankd side by side on its stores: exchanges per second through the client library
// (a fresh connection per exchange, as the game makes them) with 1, 16, 64 and 256 clients on
// SQLite, one Redis and a six-node Redis Cluster (writes confirmed on a replica, and not); the
// cost of one ranking query in the store at 10,000 and 1,000,000 players; and, as the floor of
// the Redis store, the same Redis commands sent by hand through hiredis.
#include "CCmdManager.h"
#include "CpuList.h"
#include "DBTFrame.h"
#include "DBTDeploySettings.h"
#include "Loopback.h"
#include "PubCore.h"
#include "RankServer.h"
#include "RedisClusterProcess.h"
#include "RedisProcess.h"
#include "RedisRankStore.h"
#include "SqliteRankStore.h"
#include "StoreUrl.h"

#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>

#include <arpa/inet.h>
#include <sched.h>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace DBT_CLIENT_LIB;
using namespace rankd;

namespace {

constexpr const char* kTable = "7_0_0_rank";
constexpr const char* kBigTable = "7_0_1_rank"; // a cluster has one database: each size its own table

const char* tableFor(int players) {
    return players >= 1000000 ? kBigTable : kTable;
}
constexpr int kServiceThreads = 8;
constexpr int kRedisStoreThreads = 64;
constexpr int kValueRange = 1000000;
enum StoreArg { kSqlite = 0, kRedis = 1, kCluster = 2, kClusterNoWait = 3 };
enum OpArg { kRanking = 0, kUpload = 1 };

// One loaded store with a service in front of it, made on first use and kept for the run.
struct Deployment {
    std::unique_ptr<RankStore> store;
    std::unique_ptr<RankServer> server;
    std::vector<int32_t> ids;
    std::vector<std::string> devices;
    std::string error;
    double loadSeconds = 0;
};

std::mutex g_mutex; // guards everything below
std::unique_ptr<rankdkit::RedisProcess> g_redis;
std::string g_redisError;
std::unique_ptr<rankdkit::RedisClusterProcess> g_cluster;
std::string g_clusterError;
std::map<std::pair<int, int>, std::unique_ptr<Deployment>> g_deployments;
std::string g_tmpDir;

// BENCH_REDIS_CPUS="12" or "12-13,14": the single redis-server runs on these CPUs only, every
// thread of it, as a deployment keeps Redis on a machine of its own; the benchmark itself is
// then pinned apart (taskset). Unset, it shares the benchmark's CPUs.
bool pinToCpus(pid_t pid, const char* list, std::string* error) {
    cpu_set_t set;
    if (!rankdtest::parseCpuList(list, &set)) {
        *error = std::string("BENCH_REDIS_CPUS is no list of CPUs: ") + list;
        return false;
    }
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const auto tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
        if (::sched_setaffinity(tid, sizeof(set), &set) != 0) {
            *error = std::string("BENCH_REDIS_CPUS: ") + std::strerror(errno);
            return false;
        }
    }
    return !ec;
}

bool ensureRedis() {
    if (!g_redis && g_redisError.empty()) {
        auto r = std::make_unique<rankdkit::RedisProcess>();
        if (r->start(&g_redisError)) {
            const char* cpus = std::getenv("BENCH_REDIS_CPUS");
            if (!cpus || pinToCpus(r->pid(), cpus, &g_redisError)) {
                g_redis = std::move(r);
            }
        }
    }
    return g_redis != nullptr;
}

bool ensureCluster() {
    if (!g_cluster && g_clusterError.empty()) {
        auto c = std::make_unique<rankdkit::RedisClusterProcess>();
        // Benchmark threads come and go; the cluster must not go with the one that started it.
        if (c->start(&g_clusterError, false)) {
            g_cluster = std::move(c);
        }
    }
    return g_cluster != nullptr;
}

Deployment& deployment(int storeKind, int players) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& slot = g_deployments[{storeKind, players}];
    if (slot) {
        return *slot;
    }
    slot = std::make_unique<Deployment>();
    Deployment& d = *slot;
    if (g_tmpDir.empty()) {
        char tmpl[] = "/tmp/bench-rankd-XXXXXX";
        g_tmpDir = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    StoreUrl url;
    if (storeKind == kSqlite) {
        url.kind = StoreUrl::Kind::Sqlite;
        url.path = g_tmpDir + "/rankd-" + std::to_string(players) + ".db";
    } else if (storeKind == kCluster || storeKind == kClusterNoWait) {
        if (!ensureCluster()) {
            d.error = "redis cluster: " + g_clusterError;
            return d;
        }
        std::string error;
        StoreUrl::parse(g_cluster->url(), &url, &error);
        url.redisWait = storeKind == kCluster ? 1 : 0;
    } else {
        if (!ensureRedis()) {
            d.error = "redis-server: " + g_redisError;
            return d;
        }
        url.kind = StoreUrl::Kind::Redis;
        url.host = "127.0.0.1";
        url.port = g_redis->port();
        url.db = players >= 1000000 ? 1 : 0; // one database per table size
    }
    d.store = openStore(url, &d.error);
    if (!d.store) {
        return d;
    }
    auto loaded = g_deployments.find({kCluster, players});
    if (storeKind == kClusterNoWait && loaded != g_deployments.end() && loaded->second->store) {
        d.ids = loaded->second->ids; // the same cluster and table, loaded once
        d.devices = loaded->second->devices;
    } else {
    // The table is loaded straight through the store, in one go.
    std::mt19937 rng(static_cast<unsigned>(players));
    std::vector<BulkPlayer> bulk;
    bulk.reserve(static_cast<size_t>(players));
    for (int i = 0; i < players; ++i) {
        bulk.push_back({"bench-" + std::to_string(players) + "-" + std::to_string(i), "player" + std::to_string(i),
                        static_cast<int32_t>(rng() % kValueRange)});
    }
    auto t0 = std::chrono::steady_clock::now();
    if (!d.store->bulkLoad(7, tableFor(players), true, bulk, d.ids)) {
        d.error = "bulk load failed";
        d.store.reset();
        return d;
    }
    d.loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const BulkPlayer& p : bulk) {
        d.devices.push_back(p.device);
    }
    }
    RankServerOptions o;
    o.port = 0;
    o.mask = GetDeployMask();
    o.threads = kServiceThreads;
    if (const char* n = std::getenv("BENCH_SERVICE_THREADS")) {
        o.threads = std::atoi(n);
    }
    // A Redis store call blocks its pool thread for a network round trip or two: more of them
    // keep more requests in flight (SQLite's calls are memory reads and one file lock).
    if (const char* n = std::getenv("BENCH_STORE_THREADS")) {
        o.storeThreads = std::atoi(n);
    } else if (storeKind != kSqlite) {
        o.storeThreads = kRedisStoreThreads;
    }
    o.maxConnections = 1024;
    o.maxConnPerIp = 0; // every client of the benchmark comes from 127.0.0.1
    o.log = [](const std::string&) {};
    d.server = std::make_unique<RankServer>(*d.store, o);
    if (!d.server->start(&d.error)) {
        d.server.reset();
        d.store.reset();
    }
    return d;
}

// The deployment's store, or null with the benchmark skipped and the reason said.
Deployment* storeOrSkip(benchmark::State& state, int storeKind, int players) {
    Deployment& d = deployment(storeKind, players);
    if (!d.store) {
        state.SkipWithError(d.error.c_str());
        return nullptr;
    }
    return &d;
}

// Exchanges with the service of the benchmark's store and table size, one random loaded player
// each; `makeExchange(port)` gives the exchange, called as (device, user id, ranking?, rng) and
// true when the answer was the expected one.
template <typename MakeExchange> void runExchanges(benchmark::State& state, MakeExchange makeExchange) {
    const int storeKind = static_cast<int>(state.range(0));
    const int players = static_cast<int>(state.range(1));
    const bool ranking = state.range(2) == kRanking;
    Deployment& d = deployment(storeKind, players);
    if (!d.server) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    auto exchange = makeExchange(d.server->port(), tableFor(players));
    std::mt19937 rng(static_cast<unsigned>(state.thread_index() * 7919 + 1));
    int failures = 0;
    for (auto _ : state) {
        size_t i = rng() % d.ids.size();
        failures += !exchange(d.devices[i], d.ids[i], ranking, rng);
    }
    // Only answered exchanges count: a refused or failed one is no throughput.
    state.SetItemsProcessed(state.iterations() - failures);
    state.counters["failures"] = benchmark::Counter(failures);
}

void BM_Exchange(benchmark::State& state) {
    runExchanges(state, [](uint16_t port, const char* table) {
        auto mgr = std::make_shared<CCmdManager>();
        mgr->init("127.0.0.1", port);
        return [mgr, table](const std::string& device, int32_t userId, bool ranking, std::mt19937& rng) {
            if (ranking) {
                SPointSearchMyPostion p;
                p.gameId = 7;
                CopyField(p.deviceId, DEVICE_ID_SIZE, device.c_str());
                p.userId = userId;
                CopyField(p.key, SEARCH_KEY_SIZE, table);
                std::list<SPointSearchMyPostionResult> rows;
                return mgr->SearchMyPostion(p, rows) == ERR_SUCCESS && rows.size() == 9;
            }
            SPointSetParam p;
            p.gameId = 7;
            CopyField(p.deviceId, DEVICE_ID_SIZE, device.c_str());
            p.userId = userId;
            SPointPerTab t;
            t.value = static_cast<int32_t>(rng() % kValueRange);
            CopyField(t.key, POINT_KEY_SIZE, table);
            t.flag = '1';
            p.points.push_back(t);
            std::list<eErrCode> codes;
            return mgr->SetMissionPoints(p, codes) == ERR_SUCCESS && codes.front() == ERR_SUCCESS;
        };
    });
}

// One request over a fresh blocking socket, with the shared frame codec: the same exchange as
// the client library's, without its poll-and-yield waits, so that 64 clients measure the
// service rather than the clients' spinning.
bool blockingExchange(uint16_t port, std::vector<char> frame, std::vector<char>* reply) {
    rankdtest::LoopbackOptions o;
    o.timeoutSeconds = 5;
    o.noDelay = true;
    const int fd = rankdtest::connectLoopback(port, o);
    if (fd < 0) {
        return false;
    }
    std::vector<char> wire = DBTFrameToWire(frame, GetDeployMask());
    bool ok = ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
    unsigned char prefix[FRAME_PREFIX_SIZE];
    auto readAll = [fd](void* out, size_t n) {
        size_t got = 0;
        while (got < n) {
            ssize_t k = ::recv(fd, static_cast<char*>(out) + got, n - got, 0);
            if (k <= 0) {
                return false;
            }
            got += static_cast<size_t>(k);
        }
        return true;
    };
    if (ok && readAll(prefix, sizeof(prefix))) {
        int32_t n = DBTFrameGetPrefix(prefix);
        ok = n >= PROTO_HEADER_SIZE && n < (1 << 16);
        if (ok) {
            reply->resize(static_cast<size_t>(n));
            ok = readAll(reply->data(), reply->size());
            DBTFrameDecode(reply->data(), n, GetDeployMask());
        }
    } else {
        ok = false;
    }
    ::close(fd);
    return ok;
}

void BM_ExchangeBlockingClient(benchmark::State& state) {
    runExchanges(state, [](uint16_t port, const char* table) {
        return [port, table, reply = std::vector<char>()](const std::string& device, int32_t userId, bool ranking,
                                                   std::mt19937& rng) mutable {
            std::vector<char> body(static_cast<size_t>(ranking ? SEARCH_MY_POSITION_BODY_SIZE
                                                               : POINT_SET_HEAD_SIZE + POINT_PER_TAB_SIZE));
            char* b = body.data();
            pubcore::putLe32(b, 7);
            CopyField(body.data() + 4, DEVICE_ID_SIZE, device.c_str());
            pubcore::putLe32(b + 52, static_cast<uint32_t>(userId));
            uint32_t cmd = CMD_SEARCH_MY_POSITION;
            if (ranking) {
                CopyField(body.data() + 56, SEARCH_KEY_SIZE, table);
            } else {
                cmd = CMD_SET_MISSION_POINTS;
                pubcore::putLe32(b + 56, rng() % kValueRange);
                CopyField(body.data() + 60, POINT_KEY_SIZE, table);
                body[76] = '1';
            }
            std::vector<char> frame =
                DBTFrameBuild(PROTO_KIND_REQUEST, cmd, body.data(), static_cast<int>(body.size()));
            int bodyLength = 0;
            return blockingExchange(port, std::move(frame), &reply) &&
                   DBTFrameReplyBody(reply.data(), static_cast<int>(reply.size()), cmd, &bodyLength) &&
                   bodyLength == (ranking ? 9 * SEARCH_RESULT_SIZE : 1);
        };
    });
}

// One ranking query (the player's position and the nine rows with names) inside the store.
void BM_StoreRanking(benchmark::State& state) {
    const int storeKind = static_cast<int>(state.range(0));
    const int players = static_cast<int>(state.range(1));
    Deployment* found = storeOrSkip(state, storeKind, players);
    if (!found) {
        return;
    }
    Deployment& d = *found;
    std::mt19937 rng(3);
    const int32_t first = d.ids.front();
    const auto n = static_cast<uint32_t>(d.ids.size());
    std::vector<RankRow> rows;
    rows.reserve(kMaxRankRows);
    for (auto _ : state) {
        rows.clear();
        d.store->around(7, tableFor(players), first + static_cast<int32_t>(rng() % n), rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// One upload inside the store, from one thread: on the cluster with and without WAIT, the cost
// of confirming each write on a replica.
void BM_StoreUpload(benchmark::State& state) {
    const int storeKind = static_cast<int>(state.range(0));
    constexpr int kPlayers = 10000;
    Deployment* found = storeOrSkip(state, storeKind, kPlayers);
    if (!found) {
        return;
    }
    Deployment& d = *found;
    std::mt19937 rng(9);
    int failures = 0;
    for (auto _ : state) {
        failures += d.store->submit(kTable, true, d.ids[rng() % d.ids.size()],
                                    static_cast<int32_t>(rng() % kValueRange)) != StoreStatus::Ok;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = benchmark::Counter(failures);
}

// One upload that makes a new table, through a gate with a cap and a budget that let it pass:
// what the cap's check and the game's set of tables (two more round trips on Redis) cost.
void BM_StoreUploadNewTable(benchmark::State& state) {
    const int storeKind = static_cast<int>(state.range(0));
    constexpr int kPlayers = 10000;
    Deployment* found = storeOrSkip(state, storeKind, kPlayers);
    if (!found) {
        return;
    }
    Deployment& d = *found;
    struct Open final : TableGate {
        int64_t maxTables() const override { return int64_t{1} << 40; }
        bool take() override { return true; }
        void giveBack() override {}
        void created(const std::string&) override { ++made; }
        int64_t made = 0;
    } gate;
    static int round = 0; // each run makes tables of its own
    ++round;
    int failures = 0;
    int64_t i = 0;
    for (auto _ : state) {
        const std::string key = "7_" + std::to_string(100 + round) + "_" + std::to_string(i++) + "_n";
        failures += d.store->submit(key, true, d.ids[static_cast<size_t>(i) % d.ids.size()], 1, &gate) !=
                    StoreStatus::Ok;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = benchmark::Counter(failures + static_cast<int>(i - gate.made));
}

// The position alone, from the SQLite store's order index.
void BM_SqlitePosition(benchmark::State& state) {
    const int players = static_cast<int>(state.range(0));
    Deployment& d = deployment(kSqlite, players);
    auto* sqlite = dynamic_cast<SqliteRankStore*>(d.store.get());
    if (!sqlite) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    std::mt19937 rng(5);
    // Ids are dense from the first; picking one this way keeps the harness's own memory out.
    const int32_t first = d.ids.front();
    const auto n = static_cast<uint32_t>(d.ids.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(sqlite->positionOf(tableFor(players), first + static_cast<int32_t>(rng() % n)));
    }
    state.SetItemsProcessed(state.iterations());
}

// The Redis store's ranking query, command for command, by hand: the floor of that store.
void BM_RawRedisRanking(benchmark::State& state) {
    const int players = static_cast<int>(state.range(0));
    Deployment* found = storeOrSkip(state, kRedis, players);
    if (!found) {
        return;
    }
    Deployment& d = *found;
    timeval tv{2, 0};
    redisContext* c = redisConnectWithTimeout("127.0.0.1", g_redis->port(), tv);
    if (!c || c->err) {
        state.SkipWithError("no redis connection");
        return;
    }
    const std::string db = players >= 1000000 ? "1" : "0";
    freeReplyObject(redisCommand(c, "SELECT %s", db.c_str()));
    const std::string set = RedisRankStore::tableSetKey(tableFor(players));
    const std::string order = RedisRankStore::tableOrderKey(tableFor(players));
    const std::string names = RedisRankStore::identityKey(7, "names");
    auto get = [c] {
        void* r = nullptr;
        redisGetReply(c, &r);
        return static_cast<redisReply*>(r);
    };
    std::mt19937 rng(3);
    for (auto _ : state) {
        const std::string me = RedisRankStore::member(true, d.ids[rng() % d.ids.size()]);
        redisAppendCommand(c, "GET %b", order.data(), order.size());
        redisAppendCommand(c, "ZCARD %b", set.data(), set.size());
        redisReply* r1 = get();
        redisReply* r2 = get();
        long long count = r2->integer;
        freeReplyObject(r1);
        freeReplyObject(r2);
        redisAppendCommand(c, "ZRANGE %b 0 8 REV WITHSCORES", set.data(), set.size());
        redisAppendCommand(c, "ZSCORE %b %b", set.data(), set.size(), me.data(), me.size());
        redisAppendCommand(c, "ZREVRANK %b %b", set.data(), set.size(), me.data(), me.size());
        redisReply* head = get();
        redisReply* score = get();
        redisReply* rank = get();
        RankWindow w = pickRankWindow(count, rank->integer);
        std::string myScore(score->str, score->len);
        std::vector<std::string> ids;
        for (size_t i = 0; i + 1 < head->elements && static_cast<int64_t>(i / 2) < w.headEnd; i += 2) {
            ids.push_back(std::to_string(RedisRankStore::userOfMember(true, head->element[i]->str)));
        }
        freeReplyObject(head);
        freeReplyObject(score);
        freeReplyObject(rank);
        if (w.aroundEnd > w.aroundBegin) {
            std::string b = std::to_string(w.aroundBegin);
            std::string e = std::to_string(w.aroundEnd - 1);
            std::string bound = "(" + myScore;
            redisAppendCommand(c, "ZRANGE %b %b %b REV WITHSCORES", set.data(), set.size(), b.data(),
                               b.size(), e.data(), e.size());
            redisAppendCommand(c, "ZCOUNT %b %b +inf", set.data(), set.size(), bound.data(), bound.size());
            redisReply* around = get();
            redisReply* better = get();
            std::string first = around->elements > 1 ? std::string(around->element[1]->str) : myScore;
            for (size_t i = 0; i + 1 < around->elements; i += 2) {
                ids.push_back(std::to_string(RedisRankStore::userOfMember(true, around->element[i]->str)));
            }
            freeReplyObject(around);
            freeReplyObject(better);
            if (first != myScore) {
                std::string fb = "(" + first;
                freeReplyObject(
                    redisCommand(c, "ZCOUNT %b %b +inf", set.data(), set.size(), fb.data(), fb.size()));
            }
        }
        std::vector<const char*> argv{"HMGET", names.c_str()};
        for (const std::string& id : ids) {
            argv.push_back(id.c_str());
        }
        freeReplyObject(redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), nullptr));
    }
    redisFree(c);
    state.SetItemsProcessed(state.iterations());
}

// redis-benchmark against the single Redis, with the ranking script of the service's store. Three
// forms, each a ranking's commands per connection (or per request on kept connections):
// - Floor: a fresh connection for each request, as the game makes them to the service, and two
//   commands a ranking (the script twice, pipelined; "requests" halved), the figure of old;
// - FloorSameCommands: a fresh connection for each request and the one command a ranking costs
//   the store on one server now (the script that also reads the names);
// - Pooled: the same one command on kept connections, as the service's own connections to
//   Redis are. Fresh connections cost Redis's one thread an accept and a close each, which the
//   service's pooled connections never make it pay: this is the ceiling of Redis alone.
enum RedisBenchmarkForm { kFreshTwoCommands = 0, kFreshOneCommand = 1, kKeptOneCommand = 2 };

double redisBenchmark(benchmark::State& state, int clients, RedisBenchmarkForm form) {
    constexpr int kPlayers = 10000;
    Deployment* found = storeOrSkip(state, kRedis, kPlayers);
    if (!found) {
        return 0;
    }
    Deployment& d = *found;
    timeval tv{2, 0};
    redisContext* c = redisConnectWithTimeout("127.0.0.1", g_redis->port(), tv);
    auto* loaded = c && !c->err ? static_cast<redisReply*>(redisCommand(c, "SCRIPT LOAD %s", RedisRankStore::aroundScript()))
                                : nullptr;
    std::string sha = loaded && loaded->type == REDIS_REPLY_STRING ? std::string(loaded->str, loaded->len) : "";
    if (loaded) {
        freeReplyObject(loaded);
    }
    if (c) {
        redisFree(c);
    }
    if (sha.empty()) {
        state.SkipWithError("script not loaded");
        return 0;
    }
    // The player in the middle of the table: the script's whole path (head and rows around).
    const int32_t me = d.ids[d.ids.size() / 2];
    const int perConnection = form == kFreshTwoCommands ? 2 : 1;
    const int requests = form == kKeptOneCommand ? clients * 2000 + 40000 : clients * 200 + 4000;
    const RedisArgs keys = RedisRankStore::aroundKeys(kTable, 7, form != kFreshTwoCommands);
    std::string cmd = "redis-benchmark -h 127.0.0.1 -p " + std::to_string(g_redis->port()) + " -k " +
                      (form == kKeptOneCommand ? "1" : "0") + " -P " + std::to_string(perConnection) +
                      " -q -c " + std::to_string(clients) + " -n " + std::to_string(requests) + " EVALSHA " + sha +
                      " " + std::to_string(keys.size());
    for (const std::string& k : keys) {
        cmd += " '" + k + "'";
    }
    for (const std::string& a : RedisRankStore::aroundArgs(me)) {
        cmd += " '" + a + "'";
    }
    cmd += " 2>/dev/null";
    double rps = 0;
    for (auto _ : state) {
        FILE* p = ::popen(cmd.c_str(), "r");
        char line[4096];
        while (p && std::fgets(line, sizeof(line), p)) {
            // "EVALSHA ...: 12345.67 requests per second, ..." (the last figure on the line).
            std::string text(line);
            size_t rpsAt = text.find(" requests per second");
            if (rpsAt != std::string::npos) {
                size_t begin = text.rfind(' ', rpsAt - 1);
                rps = std::atof(text.substr(begin + 1, rpsAt - begin - 1).c_str());
            }
        }
        if (p) {
            ::pclose(p);
        }
    }
    if (rps <= 0) {
        state.SkipWithError("redis-benchmark gave no figure");
        return 0;
    }
    state.counters["ranking_requests_per_second"] = rps / perConnection;
    return rps / perConnection;
}

void BM_RedisBenchmarkFloor(benchmark::State& state) {
    redisBenchmark(state, static_cast<int>(state.range(0)), kFreshTwoCommands);
}

void BM_RedisBenchmarkFloorSameCommands(benchmark::State& state) {
    redisBenchmark(state, static_cast<int>(state.range(0)), kFreshOneCommand);
}

void BM_RedisBenchmarkPooled(benchmark::State& state) {
    redisBenchmark(state, static_cast<int>(state.range(0)), kKeptOneCommand);
}

// Both exchange benchmarks: every op, store and table size, with 1, 16 and 64 clients.
void exchangeRuns(benchmark::internal::Benchmark* b) {
    for (int op : {kRanking, kUpload}) {
        for (int store : {kSqlite, kRedis, kCluster, kClusterNoWait}) {
            for (int players : {10000, 1000000}) {
                if (store != kClusterNoWait || op == kUpload) {
                    b->Args({store, players, op});
                }
            }
        }
    }
    b->ArgNames({"store", "players", "op"})
        ->Threads(1)
        ->Threads(16)
        ->Threads(64)
        ->Threads(256)
        ->UseRealTime()
        ->MinTime(0.5);
}

BENCHMARK(BM_Exchange)->Apply(exchangeRuns);
BENCHMARK(BM_ExchangeBlockingClient)->Apply(exchangeRuns);
BENCHMARK(BM_StoreRanking)
    ->ArgsProduct({{kSqlite, kRedis, kCluster}, {10000, 1000000}})
    ->ArgNames({"store", "players"});
BENCHMARK(BM_StoreUpload)->Arg(kSqlite)->Arg(kRedis)->Arg(kCluster)->Arg(kClusterNoWait)->ArgName("store");
BENCHMARK(BM_StoreUploadNewTable)->Arg(kSqlite)->Arg(kRedis)->Arg(kCluster)->ArgName("store");
BENCHMARK(BM_RedisBenchmarkFloor)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->ArgName("clients")->Iterations(1);
BENCHMARK(BM_RedisBenchmarkFloorSameCommands)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->ArgName("clients")->Iterations(1);
BENCHMARK(BM_RedisBenchmarkPooled)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->ArgName("clients")->Iterations(1);
BENCHMARK(BM_RawRedisRanking)->Arg(10000)->Arg(1000000)->ArgName("players");
BENCHMARK(BM_SqlitePosition)->Arg(10000)->Arg(1000000)->ArgName("players");

} // namespace

namespace {
// The console's report, plus what the Redis store's rankings reached beside redis-benchmark's
// floor for the same clients: printed as ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(1) ? OO_Color : OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string name = r.benchmark_name();
            auto counter = [&](const char* c) {
                auto it = r.counters.find(c);
                return it == r.counters.end() ? 0.0 : static_cast<double>(it->second);
            };
            const std::string exchange = "BM_ExchangeBlockingClient/store:1/players:10000/op:0/";
            if (name.rfind(exchange, 0) == 0 && r.run_type == Run::RT_Iteration) {
                m_store[std::atoi(name.substr(name.rfind(':') + 1).c_str())] = counter("items_per_second");
            } else if (counter("ranking_requests_per_second") > 0) {
                for (auto& [prefix, floors] : m_floors) {
                    if (name.rfind(prefix + "/clients:", 0) == 0) {
                        floors[std::atoi(name.c_str() + prefix.size() + std::strlen("/clients:"))] =
                            counter("ranking_requests_per_second");
                    }
                }
            }
        }
    }
    void printRatios() const {
        const char* what[] = {"floor (fresh, 2 commands)", "floor (fresh, 1 command)", "pooled (kept, 1 command)"};
        for (size_t i = 0; i < m_floors.size(); ++i) {
            for (const auto& [clients, floor] : m_floors[i].second) {
                auto it = m_store.find(clients);
                if (it != m_store.end() && it->second > 0) {
                    std::printf("redis store rankings at %d clients: %.0f/s, redis-benchmark %s %.0f/s: %.2fx\n",
                                clients, it->second, what[i], floor, floor / it->second);
                }
            }
        }
    }

private:
    std::map<int, double> m_store;
    std::vector<std::pair<std::string, std::map<int, double>>> m_floors{
        {"BM_RedisBenchmarkFloor", {}}, {"BM_RedisBenchmarkFloorSameCommands", {}}, {"BM_RedisBenchmarkPooled", {}}};
};
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto& [key, d] : g_deployments) {
            if (d->server) {
                d->server->stop();
            }
            const char* names[] = {"sqlite", "redis", "redis-cluster", "redis-cluster (no WAIT)"};
            std::printf("store %s, %d players: bulk load %.2f s\n", names[key.first], key.second, d->loadSeconds);
        }
        g_deployments.clear();
        g_redis.reset();
        g_cluster.reset();
        if (!g_tmpDir.empty() && g_tmpDir != "/tmp") {
            std::error_code ec;
            std::filesystem::remove_all(g_tmpDir, ec);
        }
    }
    return 0;
}
