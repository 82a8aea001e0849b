// The Redis store on a real six-node Redis Cluster (one for the whole program): the slot rule
// against the cluster's own, a table's slot moved to another master while uploads run, and a
// master killed mid-run. Uploads are counted as answered against present afterwards.
#include "RankdHarness.h"

#include "RankErrors.h"
#include "RedisRouter.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace DBT_CLIENT_LIB;
using namespace rankdtest;
using rankd::RedisRouter;
using rankdkit::RedisClusterProcess;

namespace {

constexpr const char* kTable = "7_0_0_rank";
constexpr int kPlayers = 24;
constexpr int kUploaders = 6;
constexpr auto kClusterChange = std::chrono::seconds(20);

TEST(RedisSlots, EveryKeyLandsOnTheClustersOwnSlot) {
    std::string error;
    RedisClusterProcess* c = sharedCluster(&error);
    ASSERT_TRUE(c) << error;
    const std::string keys[] = {
        "",          "a",           "123456789",      "{user1000}.following", "{user1000}.followers",
        "foo{}{bar}", "foo{{bar}}zap", "foo{bar}{zap}", "{}",                   "}{",
        "{",         "x{y",         "tf:{t:7_0_0_rank}:scores", "tf:{g:7}:names", "\xc3\xa9{\xff}",
    };
    for (const std::string& k : keys) {
        EXPECT_EQ(std::to_string(RedisRouter::slotOf(k)), RedisClusterProcess::command(c->ports()[0],
                                                                                       {"CLUSTER", "KEYSLOT", k}))
            << "key \"" << k << "\"";
    }
}

// A write is answered only once as many replicas as asked hold it: each master here has one.
TEST(RedisWait, AWriteFewerReplicasConfirmThanAskedIsAFailure) {
    std::string error;
    RedisClusterProcess* c = sharedCluster(&error);
    ASSERT_TRUE(c) << error;
    ASSERT_TRUE(c->waitHealthy(kClusterChange));
    rankd::StoreUrl url;
    ASSERT_TRUE(rankd::StoreUrl::parse(c->url(), &url, &error)) << error;
    auto confirmed = rankd::openStore(url, &error); // the default: one replica
    ASSERT_TRUE(confirmed) << error;
    const int32_t id = confirmed->registerDevice(7, "wait-device");
    ASSERT_GT(id, 0);
    EXPECT_EQ(confirmed->submit("7_4_0_rank", true, id, 10), rankd::StoreStatus::Ok);

    url.redisWait = 2;
    auto asksTooMuch = rankd::openStore(url, &error);
    ASSERT_TRUE(asksTooMuch) << error;
    EXPECT_EQ(asksTooMuch->registerDevice(7, "wait-other"), 0);
    EXPECT_EQ(asksTooMuch->submit("7_4_0_rank", true, id, 20), rankd::StoreStatus::Failed);
    EXPECT_EQ(asksTooMuch->rename(7, id, "name"), rankd::StoreStatus::Failed);
    std::vector<rankd::RankRow> rows;
    EXPECT_TRUE(asksTooMuch->around(7, "7_4_0_rank", id, rows)) << "reads wait for nobody";
}

// Players uploading ever larger values from several threads, each counting what was answered.
class Uploaders {
public:
    Uploaders(uint16_t servicePort, std::vector<std::pair<std::string, int>> players)
        : m_port(servicePort), m_players(std::move(players)), m_answered(m_players.size(), 0) {}
    ~Uploaders() { stop(); }

    void start() {
        for (int t = 0; t < kUploaders; ++t) {
            m_threads.emplace_back([this, t] { run(t); });
        }
    }
    void stop() {
        m_stop = true;
        for (std::thread& t : m_threads) {
            t.join();
        }
        m_threads.clear();
    }
    [[nodiscard]] int ok() const { return m_ok.load(); }
    [[nodiscard]] int failed() const { return m_failed.load(); }
    // The best answered value of each player.
    [[nodiscard]] std::vector<int> answered() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answered;
    }

private:
    void run(int thread) {
        CCmdManager mgr;
        mgr.init("127.0.0.1", m_port);
        int value = 0;
        while (!m_stop) {
            for (size_t i = static_cast<size_t>(thread); i < m_players.size() && !m_stop; i += kUploaders) {
                ++value;
                std::vector<int> codes;
                if (uploadThrough(mgr, m_players[i].first, m_players[i].second, {{kTable, value, '1'}}, &codes) ==
                        ERR_SUCCESS &&
                    codes.size() == 1 && codes[0] == ERR_SUCCESS) {
                    ++m_ok;
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_answered[i] = std::max(m_answered[i], value);
                } else {
                    ++m_failed;
                }
            }
        }
    }

    const uint16_t m_port;
    const std::vector<std::pair<std::string, int>> m_players;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_ok{0};
    std::atomic<int> m_failed{0};
    std::mutex m_mutex; // guards m_answered
    std::vector<int> m_answered;
    std::vector<std::thread> m_threads;
};

class RankCluster : public Rankd {
protected:
    std::vector<std::pair<std::string, int>> registerPlayers() {
        std::vector<std::pair<std::string, int>> players;
        for (int i = 0; i < kPlayers; ++i) {
            std::string device = "cluster-" + std::to_string(i);
            int id = create(device);
            EXPECT_GT(id, 0);
            players.emplace_back(device, id);
        }
        return players;
    }

    // Every answered upload is in the table: each player's stored best is at least the best
    // value the service said yes to.
    void expectAnsweredPresent(const std::vector<std::pair<std::string, int>>& players,
                               const std::vector<int>& answered) {
        std::map<int32_t, int32_t> stored;
        std::vector<rankd::RankRow> rows;
        for (size_t i = 0; i < players.size(); ++i) {
            rows.clear();
            ASSERT_TRUE(store().around(7, kTable, players[i].second, rows));
            for (const rankd::RankRow& r : rows) {
                stored[r.userId] = r.score;
            }
            ASSERT_TRUE(stored.count(players[i].second)) << "player " << i << " has no value";
            EXPECT_GE(stored[players[i].second], answered[i]) << "player " << i << " lost an answered upload";
        }
    }

    [[nodiscard]] uint16_t tableMaster() const {
        return m_clusterPtr->masterOfSlot(RedisRouter::slotOf(rankd::RedisRankStore::tableSetKey(kTable)));
    }

    void SetUp() override {
        Rankd::SetUp();
        m_clusterPtr = cluster();
    }

    RedisClusterProcess* m_clusterPtr = nullptr;
};

TEST_P(RankCluster, ATablesSlotMovesToAnotherMasterWhileUploadsRun) {
    auto players = registerPlayers();
    const int slot = RedisRouter::slotOf(rankd::RedisRankStore::tableSetKey(kTable));
    const uint16_t from = tableMaster();
    uint16_t to = 0;
    for (uint16_t m : m_clusterPtr->masters()) {
        to = m != from ? m : to;
    }
    ASSERT_NE(from, 0);
    ASSERT_NE(to, 0);
    const std::string fromId = m_clusterPtr->nodeId(from);
    const std::string toId = m_clusterPtr->nodeId(to);
    const std::string slotText = std::to_string(slot);
    auto& router = redisStore()->router();

    Uploaders up(port(), players);
    up.start();
    ASSERT_TRUE(RedisClusterProcess::waitFor([&] { return up.ok() > 50; }, kClusterChange));

    // The moves an operator's resharding makes, one step at a time.
    ASSERT_EQ(RedisClusterProcess::command(to, {"CLUSTER", "SETSLOT", slotText, "IMPORTING", fromId}), "OK");
    ASSERT_EQ(RedisClusterProcess::command(from, {"CLUSTER", "SETSLOT", slotText, "MIGRATING", toId}), "OK");
    std::string keys = RedisClusterProcess::command(from, {"CLUSTER", "GETKEYSINSLOT", slotText, "100"});
    std::vector<std::string> migrate{"MIGRATE", "127.0.0.1", std::to_string(to), "", "0", "5000", "KEYS"};
    for (size_t b = 0, e = 0; b < keys.size(); b = e + 1) {
        e = keys.find('\n', b);
        e = e == std::string::npos ? keys.size() : e;
        migrate.push_back(keys.substr(b, e - b));
    }
    ASSERT_GT(migrate.size(), 7u) << "the table has no keys on its master";
    ASSERT_EQ(RedisClusterProcess::command(from, migrate), "OK");
    // While the slot is between the two, the old master sends the store on with ASK.
    ASSERT_TRUE(RedisClusterProcess::waitFor([&] { return router.stats().ask > 0; }, kClusterChange));
    const int okBeforeHandOver = up.ok();
    ASSERT_TRUE(RedisClusterProcess::waitFor([&] { return up.ok() > okBeforeHandOver + 20; }, kClusterChange));
    // The new owner first, as an operator's tools do, then the old one, then the rest.
    std::vector<uint16_t> tell{to, from};
    for (uint16_t m : m_clusterPtr->masters()) {
        if (m != to && m != from) {
            tell.push_back(m);
        }
    }
    for (uint16_t m : tell) {
        ASSERT_EQ(RedisClusterProcess::command(m, {"CLUSTER", "SETSLOT", slotText, "NODE", toId}), "OK");
    }
    // Once handed over, the old master answers MOVED and the store follows its new map.
    ASSERT_TRUE(RedisClusterProcess::waitFor([&] { return router.stats().moved > 0; }, kClusterChange));
    const int okAfterHandOver = up.ok();
    ASSERT_TRUE(RedisClusterProcess::waitFor([&] { return up.ok() > okAfterHandOver + 50; }, kClusterChange));
    up.stop();

    EXPECT_EQ(up.failed(), 0) << "a resharding is no outage";
    EXPECT_EQ(tableMaster(), to);
    expectAnsweredPresent(players, up.answered());
}

TEST_P(RankCluster, AKilledMastersReplicaTakesOverAndNoAnsweredUploadIsLost) {
    auto players = registerPlayers();
    const uint16_t master = tableMaster();
    const uint16_t replica = m_clusterPtr->replicaOf(master);
    ASSERT_NE(master, 0);
    ASSERT_NE(replica, 0);

    Uploaders up(port(), players);
    up.start();
    ASSERT_TRUE(RedisClusterProcess::waitFor([&] { return up.ok() > 50; }, kClusterChange));
    m_clusterPtr->kill(master);
    ASSERT_TRUE(RedisClusterProcess::waitFor([&] { return tableMaster() == replica; }, kClusterChange))
        << "the replica did not take over";
    // The old master comes back from its append-only file as the new master's replica, so
    // writes can be confirmed on a replica again.
    std::string error;
    ASSERT_TRUE(m_clusterPtr->restart(master, &error)) << error;
    ASSERT_TRUE(m_clusterPtr->waitHealthy(kClusterChange));
    const int okAfterRecovery = up.ok();
    ASSERT_TRUE(RedisClusterProcess::waitFor([&] { return up.ok() > okAfterRecovery + 50; }, kClusterChange))
        << "the service did not recover without a restart";
    up.stop();

    EXPECT_EQ(m_clusterPtr->replicaOf(replica), master);
    expectAnsweredPresent(players, up.answered());
}

INSTANTIATE_TEST_SUITE_P(Stores, RankCluster, ::testing::Values(StoreKind::RedisCluster), storeName);

} // namespace
