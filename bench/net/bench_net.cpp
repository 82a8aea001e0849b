// One TCP exchange per command, as the transport makes them, against the loopback peer: how
// many per second, and how much CPU the thread running them spends on each; and what waiting on
// a silent or a trickling peer costs the waiting thread (it sleeps on the socket).
#include "CCmdManager.h"
#include "CNetOper.h"
#include "DBTClient.h"
#include "DBTDeploySettings.h"
#include "SWL_Public.h"
#include "Log.h"

#include "BenchSupport.h"
#include "LoopbackPeer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

using namespace DBT_CLIENT_LIB;

namespace {

constexpr int kRows = 10;
constexpr int kBatch = 50;

std::shared_ptr<peer::FakeRankService> makeService() {
    auto s = std::make_shared<peer::FakeRankService>();
    for (int i = 0; i < kRows; ++i) {
        s->rows.push_back(peer::rankRow(1000 + i, 5000 - i, "player", i + 1));
    }
    return s;
}

SPointSearchMyPostion searchParam() {
    SPointSearchMyPostion p;
    p.gameId = 7;
    CopyField(p.deviceId, DEVICE_ID_SIZE, "bench-device");
    p.userId = 1001;
    CopyField(p.key, SEARCH_KEY_SIZE, "7_0_0_rank");
    return p;
}

// Calling-thread CPU time is what Google Benchmark reports as CPU: the exchange's own cost.
void BM_CreateUserExchange(benchmark::State& state) {
    peer::LoopbackPeer p(GetDeployMask(), peer::serviceHandler(makeService()));
    CCmdManager mgr;
    mgr.init("127.0.0.1", p.port());
    for (auto _ : state) {
        benchmark::DoNotOptimize(mgr.CreateUser(SUserCreateParam{}));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateUserExchange)->UseRealTime();

void BM_SearchMyPostionExchange(benchmark::State& state) {
    peer::LoopbackPeer p(GetDeployMask(), peer::serviceHandler(makeService()));
    CCmdManager mgr;
    mgr.init("127.0.0.1", p.port());
    SPointSearchMyPostion param = searchParam();
    for (auto _ : state) {
        std::list<SPointSearchMyPostionResult> rows;
        benchmark::DoNotOptimize(mgr.SearchMyPostion(param, rows));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SearchMyPostionExchange)->UseRealTime();

// Through the worker: batches of ranking requests. The worker's clocks are read on its own
// thread after each record, so the figures between the first and the last record of a batch
// leave out the idle poll that the first one of each batch waits for.
void BM_WorkerRankingExchange(benchmark::State& state) {
    tflog::setQuiet(true);
    peer::LoopbackPeer p(GetDeployMask(), peer::serviceHandler(makeService()));
    CCmdManager mgr;
    mgr.init("127.0.0.1", p.port());
    CNetOper worker;
    struct Stamp {
        int64_t wallNs;
        double cpuSeconds;
    };
    std::mutex stampMutex; // guards stamps
    std::vector<Stamp> stamps;
    worker.SetOutcomeObserver([&](const NetOperOutcome&) {
        Stamp s{std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count(),
                threadCpuSeconds()};
        std::lock_guard<std::mutex> lock(stampMutex);
        stamps.push_back(s);
    });
    worker.SetGameId(7);
    worker.StartWith(&mgr);

    _net_oper_cmd cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.cmd = NET_OPER_GET_MY_POSITION;
    cmd.getMyPosition.identity.gameId = 7;
    cmd.getMyPosition.identity.userId = 1001;
    std::strcpy(cmd.getMyPosition.tableName, "rank");

    int64_t wallTotal = 0;
    double cpuTotal = 0;
    int64_t spans = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            worker.PushCmd(cmd);
        }
        while (!worker.IsIdle()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.PauseTiming();
        {
            std::lock_guard<std::mutex> lock(stampMutex);
            if (stamps.size() == static_cast<size_t>(kBatch)) {
                wallTotal += stamps.back().wallNs - stamps.front().wallNs;
                cpuTotal += stamps.back().cpuSeconds - stamps.front().cpuSeconds;
                spans += kBatch - 1;
            }
            stamps.clear();
        }
        worker.LockResult();
        worker.GetResultMyPosition().clear();
        worker.GetResultAnswerSizes().clear();
        worker.UnlockResult();
        state.ResumeTiming();
    }
    worker.Shutdown();
    state.SetItemsProcessed(state.iterations() * kBatch);
    double n = spans ? static_cast<double>(spans) : 1.0;
    state.counters["worker_exchanges_per_s"] = wallTotal ? n * 1e9 / static_cast<double>(wallTotal) : 0.0;
    state.counters["worker_cpu_us_per_exchange"] = cpuTotal * 1e6 / n;
}
BENCHMARK(BM_WorkerRankingExchange)->UseRealTime()->Unit(benchmark::kMillisecond);

// One request to the peer, then a receive that waits on its answer: a silent peer for the whole
// inactivity limit, or a trickling one until the deadline. CPU is the waiting thread's; the
// peer's own thread is not counted.
constexpr unsigned int kWaitMs = 1000;
constexpr int kTrickleMs = 100;

void waitOnPeer(benchmark::State& state, const peer::Reply& reply, bool withDeadline) {
    SWL_Init();
    peer::LoopbackPeer p(GetDeployMask(), [reply](const peer::Request&) { return reply; });
    const char request[] = {4, 0, 0, 0, 'p', 'i', 'n', 'g'};
    for (auto _ : state) {
        const SWL_Deadline deadline = withDeadline ? SWL_Deadline::in(kWaitMs) : SWL_Deadline::none();
        SWL_TCP_HandlePtr h(SWL_TCP_Connect1(p.port(), "127.0.0.1", 0, kWaitMs));
        if (!h || h->SendAll(request, sizeof(request), kWaitMs) != static_cast<int>(sizeof(request))) {
            state.SkipWithError("no connection to the peer");
            break;
        }
        char buf[256];
        benchmark::DoNotOptimize(h->RecvAllWithin(buf, sizeof(buf), kWaitMs, deadline));
    }
}

void BM_SilentPeerWait(benchmark::State& state) {
    waitOnPeer(state, peer::Reply::silence(), false);
}
BENCHMARK(BM_SilentPeerWait)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A byte every 100 ms: never quiet for the inactivity limit, so only the deadline ends it.
void BM_TricklingPeerWait(benchmark::State& state) {
    waitOnPeer(state, peer::Reply::trickle(peer::Bytes(256, 0xaa), kTrickleMs), true);
}
BENCHMARK(BM_TricklingPeerWait)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// A whole exchange against a peer whose reply prefix announces the longest reply the client
// takes (1 MiB, an inactivity limit of 104 s), then sends a byte every half second: the deadline
// fixed at the exchange's start ends it (about 23 s). CPU is the waiting thread's.
void BM_TricklingLongReplyExchange(benchmark::State& state) {
    SWL_Init();
    peer::Bytes wire{0x00, 0x00, 0x10, 0x00}; // 1 << 20, little-endian
    wire.insert(wire.end(), 200, 0xaa);
    peer::LoopbackPeer p(GetDeployMask(), [wire](const peer::Request&) { return peer::Reply::trickle(wire, 500); });
    for (auto _ : state) {
        DBTClient client("127.0.0.1", p.port());
        char frame[16] = {};
        char* reply = nullptr;
        int length = 0;
        benchmark::DoNotOptimize(client.SendAndRecv(frame, sizeof(frame), &reply, &length));
        delete[] reply;
    }
}
BENCHMARK(BM_TricklingLongReplyExchange)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
