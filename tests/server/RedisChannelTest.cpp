// The Redis store's rankings on an event loop's own connection, driven here on the test's own
// io_context against a private redis-server: the same answers as the store's own calls, and
// what a dropped connection, a flushed script cache and a server that stops answering do.
#include "RedisChannel.h"
#include "RedisProcess.h"
#include "RedisRankStore.h"
#include "SqliteRankStore.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>

using namespace rankd;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDb = 3; // not the default one, so a channel that reads another database shows
constexpr const char* kTable = "7_0_0_rank";

class RedisChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_redis.start(&error)) << error;
        auto router = RedisRouter::single({"127.0.0.1", m_redis.port()}, kDb, &error);
        ASSERT_TRUE(router) << error;
        m_store = RedisRankStore::open(std::move(router), 0, &error);
        ASSERT_TRUE(m_store) << error;
        // 40 players, values with ties, so the rows around a player far down the table and
        // their positions are the part that can go wrong.
        std::vector<BulkPlayer> players;
        for (int i = 0; i < 40; ++i) {
            players.push_back({"device-" + std::to_string(i), "name " + std::to_string(i), 1000 - (i / 3) * 10});
        }
        ASSERT_TRUE(m_store->bulkLoad(7, kTable, true, players, m_ids));
        m_channel = RedisChannel::open(*m_store, m_io, {"127.0.0.1", m_redis.port()}, kDb);
        ASSERT_TRUE(m_channel);
        ASSERT_TRUE(waitConnected());
    }

    void TearDown() override {
        if (m_stopped) {
            ::kill(m_redis.pid(), SIGCONT);
        }
    }

    bool waitConnected() {
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (!m_channel->connected() && Clock::now() < until) {
            m_io.run_for(std::chrono::milliseconds(10));
            m_io.restart();
        }
        return m_channel->connected();
    }

    // One ranking through the channel, run to its answer: nullopt when the channel did not take
    // it, else whether it succeeded (and its rows).
    std::optional<bool> viaChannel(int32_t userId, const std::string& device, std::vector<RankRow>* rows,
                                   const std::string& key = kTable) {
        std::optional<bool> result;
        RankChannel::Done done = [&](bool ok, std::vector<RankRow>& got) {
            result = ok;
            *rows = got;
        };
        if (!m_channel->around(7, key, userId, device, done)) {
            return std::nullopt;
        }
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!result && Clock::now() < until) {
            m_io.run_one_for(std::chrono::milliseconds(50));
            m_io.restart();
        }
        EXPECT_TRUE(result) << "no answer from the channel";
        return result ? result : std::optional<bool>(false);
    }

    void command(const char* text) {
        timeval tv{2, 0};
        redisContext* c = redisConnectWithTimeout("127.0.0.1", m_redis.port(), tv);
        ASSERT_TRUE(c && !c->err);
        auto* r = static_cast<redisReply*>(redisCommand(c, text));
        ASSERT_TRUE(r && r->type != REDIS_REPLY_ERROR) << text;
        freeReplyObject(r);
        redisFree(c);
    }

    void expectSameAsStore(int32_t userId, const std::string& device, const std::string& key = kTable) {
        // The channel first: the store's own call would load a flushed script again.
        std::vector<RankRow> rows;
        ASSERT_EQ(viaChannel(userId, device, &rows, key), std::optional<bool>(true)) << "user " << userId;
        std::vector<RankRow> expected;
        ASSERT_TRUE(m_store->around(7, key, userId, expected));
        ASSERT_EQ(rows.size(), expected.size()) << "user " << userId;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].userId, expected[i].userId) << "user " << userId << " row " << i;
            EXPECT_EQ(rows[i].score, expected[i].score) << "user " << userId << " row " << i;
            EXPECT_EQ(rows[i].name, expected[i].name) << "user " << userId << " row " << i;
            EXPECT_EQ(rows[i].position, expected[i].position) << "user " << userId << " row " << i;
        }
    }

    rankdkit::RedisProcess m_redis;
    std::unique_ptr<RedisRankStore> m_store;
    std::vector<int32_t> m_ids;
    boost::asio::io_context m_io;
    std::unique_ptr<RedisChannel> m_channel;
    bool m_stopped = false;
};

TEST_F(RedisChannelTest, AnswersAsTheStoresOwnCallInTheStoresDatabase) {
    struct Case {
        int index; // into the loaded players; -1: no player
        const char* what;
    } cases[] = {{-1, "no player"}, {1, "in the head"}, {30, "far down, among ties"}, {39, "the last"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.index < 0) {
            expectSameAsStore(0, "");
        } else {
            expectSameAsStore(m_ids[c.index], "device-" + std::to_string(c.index));
        }
    }
    std::vector<RankRow> rows;
    EXPECT_EQ(viaChannel(0, "", &rows, "7_0_0_none"), std::optional<bool>(true)) << "a table not made yet";
    EXPECT_TRUE(rows.empty());
    // An owner not confirmed in memory is the store's own call to check, not the channel's.
    EXPECT_EQ(viaChannel(m_ids[5], "device-6", &rows), std::nullopt);
}

// Every player of tables whose ties start, end and straddle the first row around each player,
// in both orders: the same rows, names and positions as the SQLite store's, through the channel
// and through the store's own call.
TEST_F(RedisChannelTest, EveryPlayerSeesTheRowsAndPositionsOfTheSqliteStoreInBothOrders) {
    char dir[] = "/tmp/redis-channel-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    std::string error;
    auto sqlite = SqliteRankStore::open(std::string(dir) + "/rank.db", &error);
    ASSERT_TRUE(sqlite) << error;
    // Runs of equal values of 1 to 5 players, in an order that puts every kind of boundary at
    // the rows around some player.
    const int runs[] = {1, 2, 1, 3, 1, 1, 4, 2, 1, 5, 1, 2, 3, 1, 1, 2, 4, 1, 3, 1};
    std::vector<BulkPlayer> players;
    int value = 500;
    for (int run : runs) {
        for (int i = 0; i < run; ++i) {
            const auto n = players.size();
            players.push_back({"", "tie " + std::to_string(n), value});
        }
        value -= 7;
    }
    for (bool higher : {true, false}) {
        SCOPED_TRACE(higher ? "higher is better" : "lower is better");
        const std::string key = higher ? "7_0_0_ties" : "7_0_1_ties";
        for (size_t i = 0; i < players.size(); ++i) {
            players[i].device = key + "-" + std::to_string(i); // each table its own players
        }
        std::vector<int32_t> redisIds;
        std::vector<int32_t> sqliteIds;
        ASSERT_TRUE(m_store->bulkLoad(7, key, higher, players, redisIds));
        ASSERT_TRUE(sqlite->bulkLoad(7, key, higher, players, sqliteIds));
        std::map<int32_t, size_t> redisPlayer;
        std::map<int32_t, size_t> sqlitePlayer;
        for (size_t i = 0; i < players.size(); ++i) {
            redisPlayer[redisIds[i]] = i;
            sqlitePlayer[sqliteIds[i]] = i;
        }
        for (int p = -1; p < static_cast<int>(players.size()); ++p) {
            SCOPED_TRACE(p < 0 ? std::string("no player") : "player " + std::to_string(p));
            const int32_t redisId = p < 0 ? 0 : redisIds[static_cast<size_t>(p)];
            const int32_t sqliteId = p < 0 ? 0 : sqliteIds[static_cast<size_t>(p)];
            const std::string device = p < 0 ? "" : players[static_cast<size_t>(p)].device;
            std::vector<RankRow> expected;
            ASSERT_TRUE(sqlite->around(7, key, sqliteId, expected));
            ASSERT_EQ(expected.size(), static_cast<size_t>(kMaxRankRows));
            std::vector<RankRow> viaStore;
            ASSERT_TRUE(m_store->around(7, key, redisId, viaStore));
            std::vector<RankRow> channelRows;
            ASSERT_EQ(viaChannel(redisId, device, &channelRows, key), std::optional<bool>(true));
            for (const std::vector<RankRow>* got : {&viaStore, &channelRows}) {
                ASSERT_EQ(got->size(), expected.size());
                for (size_t i = 0; i < expected.size(); ++i) {
                    const RankRow& g = (*got)[i];
                    const RankRow& e = expected[i];
                    EXPECT_EQ(redisPlayer.at(g.userId), sqlitePlayer.at(e.userId)) << "row " << i;
                    EXPECT_EQ(g.score, e.score) << "row " << i;
                    EXPECT_EQ(g.name, e.name) << "row " << i;
                    EXPECT_EQ(g.position, e.position) << "row " << i;
                }
            }
        }
    }
    sqlite.reset();
    std::filesystem::remove_all(dir);
}

TEST_F(RedisChannelTest, ADroppedConnectionOrAFlushedScriptCacheCostsNoRanking) {
    const char* disruptions[] = {"CLIENT KILL TYPE normal SKIPME yes", "SCRIPT FLUSH"};
    for (const char* d : disruptions) {
        SCOPED_TRACE(d);
        command(d);
        expectSameAsStore(m_ids[20], "device-20");
    }
}

TEST_F(RedisChannelTest, AServerThatStopsAnsweringFailsItsCallsInTimeAndIsUsedAgainOnceBack) {
    ASSERT_EQ(::kill(m_redis.pid(), SIGSTOP), 0);
    m_stopped = true;
    const auto t0 = Clock::now();
    std::vector<RankRow> rows;
    EXPECT_EQ(viaChannel(m_ids[20], "device-20", &rows), std::optional<bool>(false));
    const auto failedAfter = Clock::now() - t0;
    EXPECT_GE(failedAfter, RedisChannel::kTimeout);
    EXPECT_LT(failedAfter, RedisChannel::kTimeout + std::chrono::seconds(1));
    // Nothing is left waiting: the loop could stop now.
    const auto t1 = Clock::now();
    m_io.run_for(std::chrono::seconds(2));
    EXPECT_LT(Clock::now() - t1, std::chrono::milliseconds(500));
    m_io.restart();
    EXPECT_EQ(viaChannel(m_ids[20], "device-20", &rows), std::nullopt) << "no connection: the store's own call";

    ASSERT_EQ(::kill(m_redis.pid(), SIGCONT), 0);
    m_stopped = false;
    const auto until = Clock::now() + std::chrono::seconds(5);
    std::optional<bool> answered;
    while (!answered && Clock::now() < until) {
        answered = viaChannel(m_ids[20], "device-20", &rows); // the first calls start a new connection
        m_io.run_for(std::chrono::milliseconds(20));
        m_io.restart();
    }
    EXPECT_EQ(answered, std::optional<bool>(true));
    EXPECT_EQ(rows.size(), static_cast<size_t>(kMaxRankRows));
}

} // namespace
