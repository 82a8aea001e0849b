// tapfold-rankd on SQLite beside the bare-connection floor (FloorServer), in one run: the same
// fresh-connection exchange (a ranking request or an upload over a new blocking socket) at 16,
// 64 and 256 clients, each pair measured back to back, and the ratio service / floor printed at
// the end. Both servers get the same number of network threads. TAPFOLD_FLOOR_PAIRS (default 3)
// sets how many times each pair runs; the median ratio is printed. TAPFOLD_FLOOR_SERVER_CPUS and
// TAPFOLD_FLOOR_CLIENT_CPUS put the servers and the clients on cores of their own.
#include "DBTDeploySettings.h"
#include "CpuList.h"
#include "DBTFrame.h"
#include "FloorServer.h"
#include "Loopback.h"
#include "PubCore.h"
#include "RankServer.h"
#include "SqliteRankStore.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace DBT_CLIENT_LIB;
using namespace rankd;

namespace {

constexpr const char* kTable = "7_0_0_rank";
constexpr int kPlayers = 10000;
constexpr int kNetThreads = 4;
constexpr int kValueRange = 1000000;
enum Server { kFloor = 0, kRankd = 1 };
// kUpload: a random value, most of the time no better than the stored one (answered from memory);
// kUploadBest: every upload beats every value stored so far, as the game sends them (it uploads
// only a new best): each is a write.
enum Op { kRanking = 0, kUpload = 1, kUploadBest = 2 };

struct World {
    std::string dir;
    std::unique_ptr<SqliteRankStore> store;
    std::unique_ptr<RankServer> rankd;
    std::unique_ptr<rankdbench::FloorServer> floor[3]; // by op
    std::vector<int32_t> ids;
    std::string error;
};
World* g_world = nullptr;
std::atomic<int64_t> g_failures{0};
std::atomic<int32_t> g_nextBest{kValueRange}; // above every loaded value

std::vector<char> requestFrame(Op op, int32_t userId, std::mt19937& rng) {
    std::vector<char> body(static_cast<size_t>(op == kRanking ? SEARCH_MY_POSITION_BODY_SIZE
                                                              : POINT_SET_HEAD_SIZE + POINT_PER_TAB_SIZE));
    char* b = body.data();
    pubcore::putLe32(b, 7);
    const std::string device = "bench-" + std::to_string(userId - 1);
    CopyField(b + 4, DEVICE_ID_SIZE, device.c_str());
    pubcore::putLe32(b + 52, static_cast<uint32_t>(userId));
    uint32_t cmd = CMD_SEARCH_MY_POSITION;
    if (op == kRanking) {
        CopyField(b + 56, SEARCH_KEY_SIZE, kTable);
    } else {
        cmd = CMD_SET_MISSION_POINTS;
        const uint32_t value = op == kUpload ? rng() % kValueRange : static_cast<uint32_t>(g_nextBest.fetch_add(1));
        pubcore::putLe32(b + 56, value);
        CopyField(b + 60, POINT_KEY_SIZE, kTable);
        b[76] = '1';
    }
    return DBTFrameToWire(DBTFrameBuild(PROTO_KIND_REQUEST, cmd, b, static_cast<int>(body.size())),
                          GetDeployMask());
}

// One exchange over a fresh blocking socket; true when a whole reply of `replyBytes` came back
// and, for an upload, its code says stored (a refusal has the same size as a success).
bool exchange(uint16_t port, Op op, const std::vector<char>& wire, std::vector<char>& reply) {
    rankdtest::LoopbackOptions o;
    o.timeoutSeconds = 5;
    o.noDelay = true;
    const int fd = rankdtest::connectLoopback(port, o);
    if (fd < 0) {
        return false;
    }
    bool ok = ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
    size_t got = 0;
    while (ok) {
        ssize_t k = ::recv(fd, reply.data() + got, reply.size() - got, 0);
        if (k <= 0) {
            break;
        }
        got += static_cast<size_t>(k);
    }
    ::close(fd);
    if (!ok || got != reply.size()) {
        return false;
    }
    if (op != kRanking) {
        DBTFrameDecode(reply.data() + FRAME_PREFIX_SIZE, static_cast<int>(reply.size()) - FRAME_PREFIX_SIZE,
                       GetDeployMask());
        return reply.back() == 0;
    }
    return true;
}

size_t replyWireBytes(Op op) {
    return FRAME_PREFIX_SIZE + PROTO_HEADER_SIZE + (op == kRanking ? kMaxRankRows * SEARCH_RESULT_SIZE : 1);
}

World* makeWorld() {
    auto* w = new World;
    char tmpl[] = "/tmp/bench-floor-XXXXXX";
    w->dir = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    w->store = SqliteRankStore::open(w->dir + "/rankd.db", &w->error);
    if (!w->store) {
        return w;
    }
    std::mt19937 rng(1);
    std::vector<BulkPlayer> bulk;
    for (int i = 0; i < kPlayers; ++i) {
        bulk.push_back({"bench-" + std::to_string(i), "player" + std::to_string(i),
                        static_cast<int32_t>(rng() % kValueRange)});
    }
    if (!w->store->bulkLoad(7, kTable, true, bulk, w->ids)) {
        w->error = "bulk load failed";
        return w;
    }
    RankServerOptions o;
    o.port = 0;
    o.mask = GetDeployMask();
    o.threads = kNetThreads;
    o.maxConnections = 4096;
    // Every client comes from 127.0.0.1: no per-address cap or budget, or they would refuse it.
    o.maxConnPerIp = 0;
    o.registerBurst = 0;
    o.log = [](const std::string&) {};
    w->rankd = std::make_unique<RankServer>(*w->store, o);
    if (!w->rankd->start(&w->error)) {
        return w;
    }
    for (Op op : {kRanking, kUpload, kUploadBest}) {
        std::vector<char> body(replyWireBytes(op) - FRAME_PREFIX_SIZE - PROTO_HEADER_SIZE, 0);
        std::vector<char> reply = DBTFrameToWire(
            DBTFrameBuild(PROTO_KIND_REPLY, op == kRanking ? CMD_SEARCH_MY_POSITION : CMD_SET_MISSION_POINTS,
                          body.data(), static_cast<int>(body.size())),
            GetDeployMask());
        w->floor[op] = std::make_unique<rankdbench::FloorServer>(reply, kNetThreads);
        if (!w->floor[op]->start(&w->error)) {
            return w;
        }
    }
    return w;
}

void BM_FreshConnection(benchmark::State& state, Server server, Op op) {
    World& w = *g_world;
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    const uint16_t port = server == kFloor ? w.floor[op]->port() : w.rankd->port();
    std::mt19937 rng(static_cast<unsigned>(state.thread_index() * 7919 + 1));
    std::vector<char> reply(replyWireBytes(op));
    int64_t failures = 0;
    for (auto _ : state) {
        std::vector<char> wire = requestFrame(op, w.ids[rng() % w.ids.size()], rng);
        failures += !exchange(port, op, wire, reply);
    }
    // Only answered exchanges count: a refusal is cheap and would flatter the figure.
    state.SetItemsProcessed(state.iterations() - failures);
    state.counters["failures"] = benchmark::Counter(static_cast<double>(failures));
    g_failures += failures;
}

// Keeps each run's throughput by name, for the ratios printed after the run.
class Collecting : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && r.run_type == Run::RT_Iteration) {
                rates[r.benchmark_name()] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

const char* opName(Op op) {
    return op == kRanking ? "ranking" : op == kUpload ? "upload" : "upload_best";
}

// Pins the calling thread (and the threads it starts from now on) to a cpu list such as "0-4,8";
// false when the list is not one.
bool pinTo(const std::string& list) {
    cpu_set_t set;
    return rankdtest::parseCpuList(list, &set) && ::sched_setaffinity(0, sizeof(set), &set) == 0;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // TAPFOLD_FLOOR_SERVER_CPUS and TAPFOLD_FLOOR_CLIENT_CPUS (cpu lists as taskset takes them)
    // put the servers' threads and the clients' on cores of their own, as a deployment has its
    // clients on other machines. Without them, everything shares the process's cores.
    const char* serverCpus = std::getenv("TAPFOLD_FLOOR_SERVER_CPUS");
    const char* clientCpus = std::getenv("TAPFOLD_FLOOR_CLIENT_CPUS");
    if ((serverCpus || clientCpus) && !(serverCpus && clientCpus && pinTo(serverCpus))) {
        std::fprintf(stderr, "TAPFOLD_FLOOR_SERVER_CPUS and TAPFOLD_FLOOR_CLIENT_CPUS: two cpu lists, such as 0-4 and 5-9\n");
        return 1;
    }
    g_world = makeWorld();
    if (clientCpus && !pinTo(clientCpus)) {
        std::fprintf(stderr, "TAPFOLD_FLOOR_CLIENT_CPUS: not a cpu list: %s\n", clientCpus);
        return 1;
    }
    // Each pair runs several times, floor and service one after the other, so that a burst of
    // load on the machine skews one pair and not the figure: the median ratio is the figure.
    const char* pairsText = std::getenv("TAPFOLD_FLOOR_PAIRS");
    const int pairs = std::clamp(pairsText ? std::atoi(pairsText) : 3, 1, 20);
    const int clients[] = {16, 64, 256};
    auto name = [](Server s, Op op, int n, int pair) {
        return std::string(s == kFloor ? "floor/" : "rankd_sqlite/") + opName(op) + "/clients:" + std::to_string(n) +
               "/pair:" + std::to_string(pair);
    };
    for (Op op : {kRanking, kUpload, kUploadBest}) {
        for (int n : clients) {
            for (int pair = 0; pair < pairs; ++pair) {
                for (Server s : {kFloor, kRankd}) {
                    benchmark::RegisterBenchmark(name(s, op, n, pair).c_str(), BM_FreshConnection, s, op)
                        ->Threads(n)
                        ->UseRealTime()
                        ->MinTime(1.0);
                }
            }
        }
    }
    Collecting reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nrankd on SQLite / bare-connection floor (goal >= 0.8), median of %d pairs:\n", pairs);
    for (Op op : {kRanking, kUpload, kUploadBest}) {
        for (int n : clients) {
            std::vector<double> ratios;
            std::string each;
            double floorSum = 0;
            double rankdSum = 0;
            for (int pair = 0; pair < pairs; ++pair) {
                const std::string suffix = "/min_time:1.000/real_time/threads:" + std::to_string(n);
                const double floor = reporter.rates[name(kFloor, op, n, pair) + suffix];
                const double rankd = reporter.rates[name(kRankd, op, n, pair) + suffix];
                if (floor > 0 && rankd > 0) {
                    ratios.push_back(rankd / floor);
                    floorSum += floor;
                    rankdSum += rankd;
                    char one[16];
                    std::snprintf(one, sizeof(one), " %.2f", rankd / floor);
                    each += one;
                }
            }
            if (ratios.empty()) {
                continue;
            }
            std::vector<double> sorted = ratios;
            std::sort(sorted.begin(), sorted.end());
            const auto k = static_cast<double>(ratios.size());
            std::printf("  %-11s %3d clients: floor %8.0f/s  rankd %8.0f/s  ratio %.2f  (pairs:%s)\n", opName(op), n,
                        floorSum / k, rankdSum / k, sorted[sorted.size() / 2], each.c_str());
        }
    }
    const int64_t failures = g_failures.load();
    if (failures > 0) {
        std::printf("FAILED: %lld exchanges got no answer or a refusal; the figures above leave them out\n",
                    static_cast<long long>(failures));
    }
    benchmark::Shutdown();
    g_world->rankd.reset();
    g_world->floor[0].reset();
    g_world->floor[1].reset();
    g_world->floor[2].reset();
    g_world->store.reset();
    std::error_code ec;
    std::filesystem::remove_all(g_world->dir, ec);
    delete g_world;
    return failures > 0 ? 1 : 0;
}
