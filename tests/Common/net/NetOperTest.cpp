/*
 * Follows commands through a CNetOper worker of its own, from PushCmd over the exchange with a
 * loopback peer to what they leave behind. A score is first compared with the accepted value in a
 * local SQLite table, then uploaded, and stored only once the service accepts it. A ranking
 * request leaves its rows in a result list that is shared with the worker thread and read under a
 * lock. The tests read the table through a connection of their own, after waiting for the worker
 * to go idle. Before the command manager or the peer is replaced, the worker has to be shut down.
 */
#include "CCmdManager.h"
#include "CNetOper.h"
#include "DBTClient.h"
#include "DBTDeploySettings.h"

#include "LoopbackPeer.h"
#include "NetWait.h"
#include "TestEnv.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace DBT_CLIENT_LIB;
using nettest::waitIdle;

namespace {

// The part of a stored row that decides whether a new score is sent: the flag as text, which gives
// the direction, and the accepted value.
struct Row {
    std::string prop;
    int value = 0;
};

class NetOper : public TestEnv {
protected:
    // The manager needs its address and the worker its game id before StartWith. Tests that
    // restart the worker repeat these steps in the same order.
    void SetUp() override {
        TestEnv::SetUp();
        m_service = std::make_shared<peer::FakeRankService>();
        m_peer = std::make_unique<peer::LoopbackPeer>(GetDeployMask(), peer::serviceHandler(m_service));
        ASSERT_TRUE(m_mgr.init("127.0.0.1", m_peer->port()));
        m_worker.SetGameId(7);
        ASSERT_EQ(m_worker.StartWith(&m_mgr), 0);
    }
    // Stops the worker while the peer still exists, so no exchange is under way when the peer
    // goes.
    void TearDown() override {
        m_worker.Shutdown();
        m_peer.reset();
        TestEnv::TearDown();
    }

    // Builds an upload with one entry. The table name is cut to leave the last byte of its field,
    // which the memset made zero, so a name of any length stays terminated.
    static _net_oper_cmd bestValue(int mode, int value, char flag = '1', const char* table = "rank") {
        _net_oper_cmd c;
        std::memset(&c, 0, sizeof(c));
        c.cmd = NET_OPER_SET_BESTVALUE;
        c.setBestValue.identity.gameId = 7;
        c.setBestValue.identity.userId = 1001;
        std::strcpy(c.setBestValue.identity.devId, "dev-1");
        c.setBestValue.count = 1;
        _best_value& e = c.setBestValue.entries[0];
        e.category = mode;
        e.value = value;
        std::memcpy(e.tableName, table, std::min(std::strlen(table), sizeof(e.tableName) - 1));
        e.flag = flag;
        return c;
    }
    // Leaves the device id empty, unlike bestValue; user id and ranking key are what these tests
    // look at.
    static _net_oper_cmd myPosition(int mode) {
        _net_oper_cmd c;
        std::memset(&c, 0, sizeof(c));
        c.cmd = NET_OPER_GET_MY_POSITION;
        c.getMyPosition.identity.gameId = 7;
        c.getMyPosition.identity.userId = 1001;
        c.getMyPosition.category = mode;
        std::strcpy(c.getMyPosition.tableName, "rank");
        return c;
    }

    [[nodiscard]] std::string dbPath() const { return dir() + CNetOper::kBestValueDb; }
    // The stored row for a HurdleKey, read with our own statement.
    [[nodiscard]] std::optional<Row> stored(const std::string& key) const {
        sqlite3* db = nullptr;
        std::optional<Row> row;
        if (sqlite3_open_v2(dbPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT Prop, BestValue FROM NetBestValue WHERE HurdleKey=?", -1, &s,
                                   nullptr) == SQLITE_OK) {
                // SQLITE_TRANSIENT makes SQLite take its own copy of the key.
                sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(s) == SQLITE_ROW) {
                    row = Row{reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                              sqlite3_column_int(s, 1)};
                }
            }
            // Has to come before the close, which fails while a statement is open. A null
            // statement, left by a failed prepare, does no harm here.
            sqlite3_finalize(s);
        }
        // Also reached after a failed open, because SQLite usually hands out a handle even then
        // and it must be closed.
        sqlite3_close(db);
        return row;
    }
    // Creates the database file if it is not there yet. Call it before the first score is run, so
    // that the worker finds these rows when it compares.
    void seed(const std::string& sql) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }
    // Counts what reached the peer, refused uploads included, so it says nothing about what was
    // accepted.
    [[nodiscard]] size_t uploads() const {
        size_t n = 0;
        for (const auto& r : m_peer->requests()) {
            n += r.cmdId == 3 ? 1 : 0;
        }
        return n;
    }
    // Returns when the worker is idle, so the reply has been handled and the table can be read. A
    // failed ASSERT ends only this helper; the calling test goes on.
    void run(const _net_oper_cmd& c) {
        m_worker.PushCmd(c);
        ASSERT_TRUE(waitIdle(m_worker));
    }

    std::shared_ptr<peer::FakeRankService> m_service;
    std::unique_ptr<peer::LoopbackPeer> m_peer;
    CCmdManager m_mgr;
    // Declared after m_mgr and so destroyed before it: the worker never outlives the manager it
    // was started with.
    CNetOper m_worker;
};

TEST_F(NetOper, BestValueIsSentOnlyWhenItBeatsTheAcceptedOne) {
    run(bestValue(0, 500));
    ASSERT_EQ(uploads(), 1u);
    auto req = m_peer->requests().back();
    // A head of 56 bytes and one entry of 24: the value at 56, the key at 60, the flag at 76.
    EXPECT_EQ(req.body.size(), 80u);
    EXPECT_EQ(req.intAt(52), 1001);
    EXPECT_EQ(req.intAt(56), 500);
    // The upload key starts with the game id; the key of the local row, "0_0_rank", does without
    // it.
    EXPECT_EQ(req.textAt(60, 16), "7_0_0_rank");
    EXPECT_EQ(req.body[76], '1');
    auto row = stored("0_0_rank");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->prop, "1");
    EXPECT_EQ(row->value, 500);

    // A worse value and an equal one both stay at home: only a strictly better one is sent.
    run(bestValue(0, 400));
    run(bestValue(0, 500));
    EXPECT_EQ(uploads(), 1u);

    run(bestValue(0, 650));
    EXPECT_EQ(uploads(), 2u);
    EXPECT_EQ(stored("0_0_rank")->value, 650);
    EXPECT_FALSE(stored("1_0_rank"));
}

TEST_F(NetOper, LowerIsBetterAndUnknownFlagsBlock) {
    seed("CREATE TABLE `NetBestValue` (`HurdleKey` TEXT,`Prop` CHAR,'BestValue' INTEGER,PRIMARY "
         "KEY(HurdleKey));"
         "INSERT INTO NetBestValue VALUES ('1_0_rank', '0', 100), ('2_0_rank', 'x', 100);");
    // With flag '0' lower wins: 120 loses to the stored 100 and is not sent, 80 beats it.
    run(bestValue(1, 120, '0'));
    EXPECT_EQ(uploads(), 0u);
    run(bestValue(1, 80, '0'));
    EXPECT_EQ(uploads(), 1u);
    EXPECT_EQ(stored("1_0_rank")->value, 80);

    // Below, equal to and above the stored 100. The command's flag '1' would let 5000 through, so
    // it is the unknown flag in the stored row that blocks.
    for (int v : {50, 100, 5000}) {
        run(bestValue(2, v));
    }
    EXPECT_EQ(uploads(), 1u);
    EXPECT_EQ(stored("2_0_rank")->prop, "x");
}

TEST_F(NetOper, NothingIsStoredUntilTheServiceAccepts) {
    struct Case {
        const char* what;
        peer::LoopbackPeer::Handler handler;
    };
    // Three ways to fail: no reply at all, two code bytes where one entry calls for one, and a
    // well-formed reply that refuses the entry.
    const Case refusals[] = {
        {"connection dropped", [](const peer::Request&) { return peer::Reply::close(); }},
        {"reply of the wrong length",
         [](const peer::Request&) {
             return peer::Reply::frame(3, {0x04, 0x00});
         }},
        {"entry refused with code 3", [](const peer::Request&) { return peer::Reply::frame(3, {0x03}); }},
    };
    // The same score can be offered each time because nothing was stored that it would have to
    // beat.
    for (const auto& c : refusals) {
        m_peer->setHandler(c.handler);
        run(bestValue(0, 500));
        EXPECT_FALSE(stored("0_0_rank")) << c.what;
    }
    m_peer->setHandler(peer::serviceHandler(m_service));
    // The refused attempts were recorded too, so the accepted upload is counted from here.
    size_t before = uploads();
    run(bestValue(0, 500));
    EXPECT_EQ(uploads(), before + 1);
    EXPECT_EQ(stored("0_0_rank")->value, 500);
}

TEST_F(NetOper, OnlyTheEntriesTheServiceAcceptedAreStored) {
    _net_oper_cmd c = bestValue(0, 500);
    c.setBestValue.count = 3;
    // Copies value, table and flag, so the three entries differ only in category and thus in their
    // key.
    c.setBestValue.entries[1] = c.setBestValue.entries[0];
    c.setBestValue.entries[1].category = 1;
    c.setBestValue.entries[2] = c.setBestValue.entries[0];
    c.setBestValue.entries[2].category = 2;
    // One code per entry, matched by position: the 0x03 refuses category 1 and leaves its
    // neighbours alone.
    m_peer->setHandler([](const peer::Request&) { return peer::Reply::frame(3, {0x00, 0x03, 0x00}); });
    run(c);
    EXPECT_EQ(stored("0_0_rank")->value, 500);
    EXPECT_FALSE(stored("1_0_rank"));
    EXPECT_EQ(stored("2_0_rank")->value, 500);
    // The refused one is offered again next time.
    m_peer->setHandler(peer::serviceHandler(m_service));
    run(bestValue(1, 500));
    EXPECT_EQ(stored("1_0_rank")->value, 500);
}

TEST_F(NetOper, QueueFoldsRecordsAndStaysBoundedWhileTheServiceIsAway) {
    m_worker.Shutdown(); // records pile up as they do while the worker waits on a dead service
    // Category 0 climbs from 1 to 500 with higher better, category 1 falls from 1999 to 1500 with
    // lower better. Each push improves on the queued value, and 1500 pushes end as three records.
    for (int v = 1; v <= 500; ++v) {
        m_worker.PushCmd(bestValue(0, v));
        m_worker.PushCmd(bestValue(1, 2000 - v, '0'));
        m_worker.PushCmd(myPosition(0));
    }
    EXPECT_EQ(m_worker.QueuedCount(), 3u); // one upload per table, one ranking request
    for (int i = 0; i < 100; ++i) {
        _net_oper_cmd registration;
        // Leaves the continuation empty, so these registrations carry no command and fold into
        // one.
        std::memset(&registration, 0, sizeof(registration));
        registration.cmd = NET_OPER_GET_GAME_ID;
        std::strcpy(registration.getGameId.devId, "dev-1");
        m_worker.PushCmd(registration);
        _net_oper_cmd rename;
        std::memset(&rename, 0, sizeof(rename));
        rename.cmd = NET_OPER_MODIFY_USERNAME;
        rename.modifyName.identity = bestValue(0, 0).setBestValue.identity;
        std::snprintf(rename.modifyName.name, sizeof(rename.modifyName.name), "name%d", i);
        m_worker.PushCmd(rename);
    }
    EXPECT_EQ(m_worker.QueuedCount(), 5u); // one registration, one rename
    // Categories 10 to 109 match nothing queued and cannot fold. They fill the queue from five
    // records up to its bound, and the rest are dropped.
    for (int table = 0; table < 100; ++table) {
        m_worker.PushCmd(bestValue(10 + table, 1));
    }
    EXPECT_EQ(m_worker.QueuedCount(), CNetOper::kMaxQueued);
    EXPECT_TRUE(logContains("network queue full"));

    m_worker.SetGameId(7);
    // Shutdown kept the queued records, and the restarted worker now sends them.
    ASSERT_EQ(m_worker.StartWith(&m_mgr), 0);
    ASSERT_TRUE(waitIdle(m_worker));
    EXPECT_EQ(stored("0_0_rank")->value, 500);  // the best of the higher-is-better table
    EXPECT_EQ(stored("1_0_rank")->value, 1500); // the best of the lower-is-better one
    std::vector<peer::Request> renames;
    size_t registrations = 0;
    for (const auto& r : m_peer->requests()) {
        registrations += r.cmdId == 1 ? 1 : 0;
        if (r.cmdId == 2) {
            renames.push_back(r);
        }
    }
    EXPECT_EQ(registrations, 1u);
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].textAt(56, 32), "name99"); // the newest name
}

TEST_F(NetOper, UnreachableServiceStoresNothing) {
    m_worker.Shutdown();
    // Read before the peer is destroyed, to aim at a port where nobody answers any more.
    uint16_t port = m_peer->port();
    m_peer.reset(); // nothing listens there now
    CCmdManager unreachable;
    // init succeeds with nobody listening, so it does not connect; the failure comes with the
    // first exchange.
    ASSERT_TRUE(unreachable.init("127.0.0.1", port));
    m_worker.SetGameId(7);
    ASSERT_EQ(m_worker.StartWith(&unreachable), 0);
    run(bestValue(0, 500));
    EXPECT_FALSE(stored("0_0_rank"));
    // The worker still uses the local manager, so it stops before it is started with m_mgr again.
    m_worker.Shutdown();

    m_peer = std::make_unique<peer::LoopbackPeer>(GetDeployMask(), peer::serviceHandler(m_service));
    // The new peer may have another port, so the manager is given its address again.
    ASSERT_TRUE(m_mgr.init("127.0.0.1", m_peer->port()));
    m_worker.SetGameId(7);
    ASSERT_EQ(m_worker.StartWith(&m_mgr), 0);
    // The same 500 goes out now because the failed attempt stored nothing. The new peer starts
    // with no requests, hence one upload.
    run(bestValue(0, 500));
    EXPECT_EQ(uploads(), 1u);
    EXPECT_EQ(stored("0_0_rank")->value, 500);
}

TEST_F(NetOper, UnreadableStoreStillUploadsAndLogs) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the worker opens the file. SQLite looks at the content only with the first statement, where
    // the error then appears.
    std::ofstream(dbPath()) << "this is not a database, only text that fills a page or so.";
    run(bestValue(0, 500));
    // With no readable value to compare against, the score counts as new and is sent.
    EXPECT_EQ(uploads(), 1u);
    EXPECT_TRUE(logContains("sqlite3_get_table err"));
}

TEST_F(NetOper, LongTableNamesAreCutInTheUploadKeyOnly) {
    run(bestValue(0, 10, '1', "abcdefghijklmnop"));
    ASSERT_EQ(uploads(), 1u);
    // The key field has 16 bytes, 15 of them for text: "7_0_0_" takes six and leaves nine letters
    // of the table name. The local key keeps all sixteen letters.
    EXPECT_EQ(m_peer->requests().back().textAt(60, 16), "7_0_0_abcdefghi");
    EXPECT_TRUE(stored("0_0_abcdefghijklmnop"));
}

TEST_F(NetOper, TableNameCannotChangeTheStatement) {
    // The quote would end a text literal if the name were pasted into the SQL. Finding the row
    // under the full name shows that it was stored as data and that the table still exists.
    run(bestValue(0, 10, '1', "x'); DROP TABLE NetBestValue;--"));
    EXPECT_TRUE(stored("0_0_x'); DROP TABLE NetBestValue;--"));
}

TEST_F(NetOper, RankingRowsLandInTheResultListInOrder) {
    m_service->rows = {peer::rankRow(9, 900, "top", 1), peer::rankRow(1001, 500, "me", 2)};
    m_peer->setHandler(peer::serviceHandler(m_service));
    _net_oper_cmd unknown = myPosition(0);
    unknown.cmd = 8; // no handler: taken and dropped
    // Pushed without a wait of its own: run() below waits for both, and the single recorded
    // request shows that this one sent nothing.
    m_worker.PushCmd(unknown);
    run(myPosition(3));
    auto reqs = m_peer->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cmdId, 12u);
    EXPECT_EQ(reqs[0].textAt(56, 32), "7_3_0_rank");

    m_worker.LockResult();
    // A copy, so the rows can be checked after the lock is released. The list itself is cleared,
    // because the refused request further down must find it empty.
    auto rows = m_worker.GetResultMyPosition();
    m_worker.GetResultMyPosition().clear();
    m_worker.UnlockResult();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_STREQ(rows.front().name, "top");
    EXPECT_EQ(rows.back().userId, 1001);

    m_peer->setHandler([](const peer::Request&) { return peer::Reply::frame(12, {0x02}); });
    // A lone code byte instead of rows: the error is logged and nothing is added to the list.
    run(myPosition(3));
    EXPECT_TRUE(logContains("SearchMyPostion err"));
    m_worker.LockResult();
    EXPECT_TRUE(m_worker.GetResultMyPosition().empty());
    m_worker.UnlockResult();
}

TEST_F(NetOper, EachAnswersRowsAreCountedSoTiesStayTogether) {
    // Tied positions: nothing in the rows themselves says where one answer ends.
    m_service->rows = {peer::rankRow(1, 900, "a", 1), peer::rankRow(2, 800, "b", 2), peer::rankRow(3, 800, "c", 2),
                       peer::rankRow(1001, 100, "me", 4)};
    m_peer->setHandler(peer::serviceHandler(m_service));
    run(myPosition(0));
    run(myPosition(1));
    m_worker.LockResult();
    EXPECT_EQ(m_worker.GetResultMyPosition().size(), 8u);
    // Two answers of four rows each. The sizes are the only way to split the eight rows, since
    // positions 2, 2 do not mark a border.
    EXPECT_EQ(m_worker.GetResultAnswerSizes(), (std::list<size_t>{4, 4}));
    m_worker.GetResultMyPosition().clear(); // a reader that takes the rows but not their counts
    m_worker.UnlockResult();

    m_service->rows.resize(2);
    m_peer->setHandler(peer::serviceHandler(m_service));
    run(myPosition(2));
    m_worker.LockResult();
    EXPECT_EQ(m_worker.GetResultMyPosition().size(), 2u);
    // The sizes 4 and 4 were left without rows by the clear above. The next answer discards them,
    // so the list is {2} and not {4, 4, 2}.
    EXPECT_EQ(m_worker.GetResultAnswerSizes(), (std::list<size_t>{2}));
    m_worker.UnlockResult();
}

TEST_F(NetOper, TricklingServiceFreesTheWorkerAtTheExchangeDeadline) {
    // A ranking reply that would take about a minute at one byte every half second.
    peer::Bytes wire;
    // Announces 100 bytes and then supplies them, so the reply is valid and merely slow: about 104
    // bytes at 500 ms each take some 52 seconds.
    peer::putInt(wire, 100);
    wire.insert(wire.end(), 100, 0xaa);
    // Takes wire by reference, so wire has to live as long as the peer may still be sending it.
    m_peer->setHandler([&](const peer::Request& r) {
        return r.cmdId == 12 ? peer::Reply::trickle(wire, 500) : peer::serviceHandler(m_service)(r);
    });
    m_worker.PushCmd(myPosition(0));
    m_worker.PushCmd(bestValue(0, 500)); // waits behind the ranking request
    // The worker's own limit for an exchange of this size plus three seconds of slack, which also
    // has to cover the upload behind it.
    const auto bound = std::chrono::milliseconds(DBTClient::ExchangeLimitFor(88 + 12) + 3000);
    ASSERT_TRUE(nettest::waitUntil([&] { return m_worker.IsIdle(); }, bound));
    EXPECT_EQ(uploads(), 1u);
    EXPECT_EQ(stored("0_0_rank")->value, 500);
}

TEST(NetOperStart, NoServiceHostRunsNoCommands) {
    peer::LoopbackPeer p(GetDeployMask());
    // Removes any manager left by an earlier test, so Start cannot build on one that is already
    // set up.
    CCmdManager::DestroyInstanceForTests();
    CNetOper worker;
    EXPECT_EQ(worker.Start("", p.port()), -1);
    EXPECT_FALSE(worker.IsRunning());
    _net_oper_cmd c;
    std::memset(&c, 0, sizeof(c));
    c.cmd = NET_OPER_GET_MY_POSITION;
    worker.PushCmd(c);
    // No thread runs to take the command, so it stays queued and the worker does not count as
    // idle.
    EXPECT_FALSE(worker.IsIdle());
    EXPECT_EQ(p.connections(), 0);
    worker.Shutdown();
}

} // namespace
