// The ranking service through the real client library, on both stores.
#include "RankdHarness.h"

#include "CNetOper.h"
#include "NetWaitRankd.h"
#include "RankErrors.h"
#include "RawWire.h"
#include "SqliteRankStore.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <thread>

using namespace DBT_CLIENT_LIB;
using namespace rankdtest;
using Row = SPointSearchMyPostionResult;

namespace {

// The key is built from the game id, two numbers and the table's name, joined by underscores. The
// worker test below reaches a table of this form from those separate parts.
constexpr const char* kTable = "7_0_0_rank";

// Positions by the rule, worked out by brute force: 1 + the number strictly better.
int32_t expectedPosition(const std::map<int32_t, int32_t>& values, int32_t value, bool higherBetter) {
    int32_t better = 0;
    for (const auto& [uid, v] : values) {
        better += higherBetter ? v > value : v < value;
    }
    return better + 1;
}

class RankService : public Rankd {};

// Every loop listens on a socket of its own for the port; another service started on that port
// must be refused, not made one more of them (it would take a share of the connections).
TEST_P(RankService, ASecondServiceOnTheSamePortIsRefusedAndTakesNoConnection) {
    const int id = create("device-a");
    ASSERT_GT(id, 0);
    std::string error;
    // The second service gets a SQLite file of its own, even when the case runs on Redis, so the
    // port is the one thing the two would share.
    auto other = rankd::SqliteRankStore::open(dir() + "other.db", &error);
    ASSERT_TRUE(other) << error;
    rankd::RankServerOptions o;
    o.port = port();
    o.mask = GetDeployMask();
    o.threads = 4;
    o.log = [](const std::string&) {};
    rankd::RankServer second(*other, o);
    EXPECT_FALSE(second.start(&error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    // Each fresh connection still reaches this service, which knows the device.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(create("device-a"), id) << i;
    }
}

TEST_P(RankService, TheSameDeviceKeepsOneIdAndIdsAreNeverZero) {
    int a = create("device-a");
    EXPECT_GT(a, 0);
    EXPECT_EQ(create("device-a"), a);
    int b = create("device-b");
    EXPECT_GT(b, 0);
    EXPECT_NE(b, a);

    // The client's double registration before its first reply: many at once, one id.
    std::vector<int> ids(8, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i) {
        threads.emplace_back([&, i] {
            CCmdManager mgr;
            mgr.init("127.0.0.1", port());
            SUserCreateParam p;
            p.gameId = 7;
            CopyField(p.deviceId, DEVICE_ID_SIZE, "device-racing");
            ids[i] = mgr.CreateUser(p);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_GT(ids[0], 0);
    // Together with the check before it, this shows that every thread got the same positive id and
    // none got the 0 of a failed registration.
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 1u);
}

// The client reports a refused registration as 0, which is why 0 must not be given out as an id.
// The reason for the refusal is read from the service's log.
TEST_P(RankService, RegistrationRefusesAnotherGameAndAnEmptyDevice) {
    SUserCreateParam p;
    p.gameId = 8;
    CopyField(p.deviceId, DEVICE_ID_SIZE, "device-a");
    EXPECT_EQ(m_mgr.CreateUser(p), 0);
    EXPECT_EQ(create(""), 0);
    EXPECT_TRUE(serviceLogContains("register: game id 8"));
}

TEST_P(RankService, OnlyTheOwningDeviceRenamesAndNamesAreChecked) {
    int a = create("device-a");
    int b = create("device-b");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(rename("device-b", a, "Mallory"), rankd::RANK_ERR_NOT_OWNER);
    // An id that does not exist gets the same code as somebody else's id, so the answer does not
    // tell a caller which ids are in use.
    EXPECT_EQ(rename("device-a", 999999, "Nobody"), rankd::RANK_ERR_NOT_OWNER);

    // The check has to decode characters, not look at single bytes. The bytes c2 85 decode to
    // (0x02 << 6) + 0x05 = 0x85, a control character, yet the accepted Chinese name also contains
    // bytes between 0x80 and 0x9f, such as 0x8f.
    struct Case {
        std::string name;
        int code;
    } cases[] = {
        {"Alice", ERR_SUCCESS},
        {"\xe5\xb0\x8f\xe7\x8c\xab", ERR_SUCCESS}, // two Chinese characters
        {std::string(31, 'x'), ERR_SUCCESS},
        {"", rankd::RANK_ERR_BAD_NAME},
        {"tab\there", rankd::RANK_ERR_BAD_NAME},
        {"del\x7f", rankd::RANK_ERR_BAD_NAME},
        {"c1\xc2\x85", rankd::RANK_ERR_BAD_NAME}, // U+0085, a control character
        {"c1\xc2\x9f", rankd::RANK_ERR_BAD_NAME}, // U+009F, the last of them
        {"nbsp\xc2\xa0", ERR_SUCCESS},            // U+00A0, the first character after them
        {"bad\xff", rankd::RANK_ERR_BAD_NAME},
        {"cut\xe5\xb0", rankd::RANK_ERR_BAD_NAME}, // a character cut in half
    };
    for (const Case& c : cases) {
        // The cases run in turn on one player, so an accepted name replaces the one before it.
        EXPECT_EQ(rename("device-a", a, c.name), c.code) << c.name;
    }
    // Names need not be unique.
    EXPECT_EQ(rename("device-b", b, "Alice"), ERR_SUCCESS);

    // The last accepted name is the one the table shows.
    ASSERT_EQ(rename("device-a", a, "Alice"), ERR_SUCCESS);
    // The name is read back from a ranking row, and a player has no row until a value is stored.
    ASSERT_EQ(upload("device-a", a, {{kTable, 10, '1'}}, nullptr), ERR_SUCCESS);
    std::vector<Row> rows;
    ASSERT_EQ(ranking("device-a", a, kTable, &rows), ERR_SUCCESS);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_STREQ(rows[0].name, "Alice");
}

TEST_P(RankService, ATableKeepsTheBestByItsFirstOrder) {
    int a = create("device-a");
    ASSERT_GT(a, 0);
    // The first upload fixes a table's order: '1' for higher is better, '0' for lower. Uploading
    // 500, 300 and 800 with '1' leaves 500, 500 and 800. A worse value is no error, but 900 with
    // '0' is refused even though it would beat 800.
    struct Step {
        const char* key;
        int32_t value;
        char flag;
        int code;
        int32_t stored; // afterwards
    } steps[] = {
        {"7_0_0_rank", 500, '1', 0, 500}, {"7_0_0_rank", 300, '1', 0, 500},
        {"7_0_0_rank", 800, '1', 0, 800}, {"7_0_0_rank", 900, '0', rankd::RANK_ERR_ORDER_MISMATCH, 800},
        {"7_1_0_time", 500, '0', 0, 500}, {"7_1_0_time", 800, '0', 0, 500},
        {"7_1_0_time", 300, '0', 0, 300}, {"7_1_0_time", 100, '1', rankd::RANK_ERR_ORDER_MISMATCH, 300},
    };
    for (const Step& s : steps) {
        std::vector<int> codes;
        // The upload as a whole succeeds even when its entry is refused; the entry's own result is
        // in codes.
        ASSERT_EQ(upload("device-a", a, {{s.key, s.value, s.flag}}, &codes), ERR_SUCCESS);
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], s.code) << s.key << " " << s.value;
        std::vector<Row> rows;
        ASSERT_EQ(ranking("device-a", a, s.key, &rows), ERR_SUCCESS);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].score, s.stored) << s.key << " " << s.value;
    }
}

TEST_P(RankService, EveryEntryGetsItsOwnCode) {
    int a = create("device-a");
    int b = create("device-b");
    std::vector<int> codes;
    // One bad entry does not stop the others. They take effect in the order given: the first
    // creates the table with '1', which is what makes the last, with '0', a mismatch inside the
    // same upload.
    ASSERT_EQ(upload("device-a", a,
                     {{"7_0_0_rank", 5, '1'},
                      {"8_0_0_rank", 5, '1'},  // another game's key
                      {"7_01_0_rank", 5, '1'}, // not the way the client writes numbers
                      {"7_0_0_", 5, '1'},      // no table name
                      {"7_0_0_{x}", 5, '1'},   // braces would break a hash tag
                      {"rank", 5, '1'},
                      {"7_2_0_rank", 5, 'x'},  // no such flag
                      {"7_0_0_rank", 9, '0'}}, // the other order
                     &codes),
              ERR_SUCCESS);
    using namespace rankd;
    // Codes stand in the order of the entries, so a client can match them by position.
    EXPECT_EQ(codes,
              (std::vector<int>{0, RANK_ERR_BAD_KEY, RANK_ERR_BAD_KEY, RANK_ERR_BAD_KEY, RANK_ERR_BAD_KEY,
                                RANK_ERR_BAD_KEY, RANK_ERR_BAD_FLAG, RANK_ERR_ORDER_MISMATCH}));

    // Another device's id: every entry refused, nothing stored.
    ASSERT_EQ(upload("device-b", a, {{"7_0_0_rank", 100, '1'}, {"7_3_0_rank", 100, '1'}}, &codes),
              ERR_SUCCESS);
    EXPECT_EQ(codes, (std::vector<int>{RANK_ERR_NOT_OWNER, RANK_ERR_NOT_OWNER}));
    std::vector<Row> rows;
    ASSERT_EQ(ranking("device-b", b, "7_0_0_rank", &rows), ERR_SUCCESS);
    ASSERT_EQ(rows.size(), 1u);
    // 100 would have replaced 5 in this table, so the old score proves that the refused entry was
    // not stored.
    EXPECT_EQ(rows[0].score, 5);
    ASSERT_EQ(ranking("device-b", b, "7_3_0_rank", &rows), ERR_SUCCESS);
    // The second refused entry named a table that did not exist, and the refusal must not have
    // created it.
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(serviceLogContains("is not this device's"));
}

TEST_P(RankService, PositionsCountStrictlyBetterAndTiesGoByUserId) {
    for (bool higher : {true, false}) {
        SCOPED_TRACE(higher ? "higher is better" : "lower is better");
        const std::string key = higher ? "7_0_0_hi" : "7_0_0_lo";
        const char flag = higher ? '1' : '0';
        // Registered in this order, so ids ascend; values given so ties sit out of id order.
        const int32_t values[] = {80, 90, 100, 90, 90};
        std::vector<int> ids;
        for (size_t i = 0; i < std::size(values); ++i) {
            std::string device = key + "-" + std::to_string(i);
            ids.push_back(create(device));
            // Negating the values turns the order round, so -100 is best when lower is better, and
            // one expected list serves both directions.
            ASSERT_EQ(upload(device, ids.back(), {{key, higher ? values[i] : -values[i], flag}}, nullptr),
                      ERR_SUCCESS);
        }
        std::vector<Row> rows;
        ASSERT_EQ(ranking(key + "-0", ids[0], key, &rows), ERR_SUCCESS);
        ASSERT_EQ(rows.size(), 5u);
        std::vector<std::pair<int, int>> got; // (user, position)
        for (const Row& r : rows) {
            got.emplace_back(r.userId, r.position);
        }
        // The single 100 is first. The three 90s each have one better value, so they share
        // position 2 and stand by ascending id. The 80 has four better and gets 5; positions 3 and
        // 4 are not given out.
        EXPECT_EQ(got, (std::vector<std::pair<int, int>>{
                           {ids[2], 1}, {ids[1], 2}, {ids[3], 2}, {ids[4], 2}, {ids[0], 5}}));
    }
}

TEST_P(RankService, RowsAroundAPlayerFarDownATableOfThousands) {
    constexpr int kPlayers = 3000;
    std::vector<rankd::BulkPlayer> players;
    for (int i = 0; i < kPlayers; ++i) {
        // Many ties: 600 distinct values.
        players.push_back({"bulk-" + std::to_string(i), "p" + std::to_string(i), (i * 7919) % 600});
    }
    std::vector<int32_t> ids;
    // The ids come back in the order of players. The rest of the test relies on that to get from
    // an id to its device, name and value.
    ASSERT_TRUE(store().bulkLoad(7, kTable, true, players, ids));
    ASSERT_EQ(ids.size(), players.size());
    std::map<int32_t, int32_t> values;
    for (int i = 0; i < kPlayers; ++i) {
        values[ids[static_cast<size_t>(i)]] = players[static_cast<size_t>(i)].value;
    }
    // The full order, to read the expected rows from.
    std::vector<std::pair<int32_t, int32_t>> order(values.begin(), values.end()); // (uid, value)
    // Best value first, equal values by ascending id: the same tie rule the service has to follow.
    std::sort(order.begin(), order.end(),
              [](auto x, auto y) { return x.second != y.second ? x.second > y.second : x.first < y.first; });

    // Places at the edge of the nine-row answer, in the middle, and against the end of the table,
    // where the rows around a player could overlap the head or run past the last one.
    for (size_t place :
         {size_t{0}, size_t{5}, size_t{8}, size_t{9}, size_t{1500}, size_t{2996}, size_t{2999}}) {
        SCOPED_TRACE("place " + std::to_string(place));
        int32_t me = order[place].first;
        // A request has to carry the device that owns the id, so the player's index is looked up
        // to find it.
        size_t index = static_cast<size_t>(std::find(ids.begin(), ids.end(), me) - ids.begin());
        std::vector<Row> rows;
        ASSERT_EQ(ranking(players[index].device, me, kTable, &rows), ERR_SUCCESS);
        ASSERT_EQ(rows.size(), 9u);
        // The expected places come from the project's own pickRankWindow, so the rows are checked
        // against that window and not the choice of the window itself. Both ranges leave out their
        // end.
        rankd::RankWindow w = rankd::pickRankWindow(kPlayers, static_cast<int64_t>(place));
        std::vector<size_t> places;
        for (int64_t i = 0; i < w.headEnd; ++i) {
            places.push_back(static_cast<size_t>(i));
        }
        for (int64_t i = w.aroundBegin; i < w.aroundEnd; ++i) {
            places.push_back(static_cast<size_t>(i));
        }
        // Must hold before the loop, which uses the row number as an index into places.
        ASSERT_EQ(places.size(), rows.size());
        bool mine = false;
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& [uid, value] = order[places[i]];
            EXPECT_EQ(rows[i].userId, uid);
            EXPECT_EQ(rows[i].score, value);
            // A place is not a position when values tie. The five players with 599 fill places 0
            // to 4, all at position 1, and place 5, the first with 598, is at position 6.
            EXPECT_EQ(rows[i].position, expectedPosition(values, value, true));
            EXPECT_EQ(std::string(rows[i].name),
                      "p" + std::to_string(std::find(ids.begin(), ids.end(), uid) - ids.begin()));
            // The window has to contain the asking player, wherever in the table that player
            // stands.
            mine = mine || rows[i].userId == me;
        }
        EXPECT_TRUE(mine);
        EXPECT_EQ(rows[0].position, 1);
    }

    // A player without a value sees the head; an unknown table is empty; another device's id
    // gets the table without a row of its own.
    int newcomer = create("newcomer");
    std::vector<Row> rows;
    ASSERT_EQ(ranking("newcomer", newcomer, kTable, &rows), ERR_SUCCESS);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[8].userId, order[8].first);
    ASSERT_EQ(ranking("newcomer", newcomer, "7_5_0_rank", &rows), ERR_SUCCESS);
    EXPECT_TRUE(rows.empty());
    // This id is not refused, it is just not used. A request from its own device would end with
    // rows around place 1500; here the last row is place 8, so the answer is the plain head.
    ASSERT_EQ(ranking("newcomer", order[1500].first, kTable, &rows), ERR_SUCCESS);
    EXPECT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[8].userId, order[8].first);
}

TEST_P(RankService, RestartLosesNothing) {
    int a = create("device-a");
    int b = create("device-b");
    ASSERT_EQ(rename("device-a", a, "Alice"), ERR_SUCCESS);
    ASSERT_EQ(upload("device-a", a, {{kTable, 700, '1'}, {"7_1_0_time", 40, '0'}}, nullptr), ERR_SUCCESS);
    ASSERT_EQ(upload("device-b", b, {{kTable, 900, '1'}, {"7_1_0_time", 60, '0'}}, nullptr), ERR_SUCCESS);
    std::vector<Row> before;
    ASSERT_EQ(ranking("device-a", a, kTable, &before), ERR_SUCCESS);

    restart();
    // sqlite() gives null when the case runs on another store, so this check is left out there.
    if (sqlite()) {
        EXPECT_TRUE(sqlite()->indexMatchesFile());
    }

    EXPECT_EQ(create("device-a"), a);
    // A counter that began again would hand out an id that already belongs to a player.
    EXPECT_GT(create("device-c"), b); // the counter went on
    std::vector<Row> after;
    ASSERT_EQ(ranking("device-a", a, kTable, &after), ERR_SUCCESS);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].userId, before[i].userId);
        EXPECT_EQ(after[i].score, before[i].score);
        EXPECT_STREQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].position, before[i].position);
    }
    // The order of a table survives too.
    std::vector<int> codes;
    // The table was made with '0'. If the restart lost that, the first entry would be taken as a
    // new order; instead it is refused, and 30 replaces the stored 40.
    ASSERT_EQ(upload("device-a", a, {{"7_1_0_time", 50, '1'}, {"7_1_0_time", 30, '0'}}, &codes), ERR_SUCCESS);
    EXPECT_EQ(codes, (std::vector<int>{rankd::RANK_ERR_ORDER_MISMATCH, 0}));
    std::vector<Row> time;
    ASSERT_EQ(ranking("device-a", a, "7_1_0_time", &time), ERR_SUCCESS);
    ASSERT_EQ(time.size(), 2u);
    EXPECT_EQ(time[0].userId, a);
    EXPECT_EQ(time[0].score, 30);
}

TEST_P(RankService, TheGamesOwnPathThroughTheWorker) {
    // Registration, the best score of a game over and the ranking, as the game sends them.
    CNetOper worker;
    worker.SetGameId(7);
    ASSERT_EQ(worker.StartWith(&m_mgr), 0);
    // The callback captures nothing, so the id goes through a static, atomic because the worker is
    // a separate thread. The static outlives the run on one store, so it is set back to 0 before
    // the next.
    static std::atomic<int> savedId{0};
    savedId = 0;
    _net_oper_cmd reg;
    std::memset(&reg, 0, sizeof(reg));
    reg.cmd = NET_OPER_GET_GAME_ID;
    std::strcpy(reg.getGameId.devId, "worker-device");
    reg.getGameId.saveGameId = [](int id) { savedId = id; };
    worker.PushCmd(reg);
    // The later commands carry the id inside them, so the registration has to be finished before
    // they are filled in.
    ASSERT_TRUE(rankdtest::waitWorkerIdle(worker));
    ASSERT_GT(savedId.load(), 0);

    _net_oper_cmd best;
    std::memset(&best, 0, sizeof(best));
    best.cmd = NET_OPER_SET_BESTVALUE;
    best.setBestValue.identity = {7, savedId.load(), {}};
    std::strcpy(best.setBestValue.identity.devId, "worker-device");
    best.setBestValue.count = 1;
    // With game id 7 from the identity, these parts name the table that the position request below
    // asks for by the name "rank" alone.
    best.setBestValue.entries[0] = {0, 0, 4321, "rank", '1'};
    worker.PushCmd(best);

    _net_oper_cmd pos;
    std::memset(&pos, 0, sizeof(pos));
    pos.cmd = NET_OPER_GET_MY_POSITION;
    pos.getMyPosition.identity = best.setBestValue.identity;
    std::strcpy(pos.getMyPosition.tableName, "rank");
    // Pushed without waiting for the upload, so the test relies on the worker taking commands in
    // the order they were pushed; a ranking fetched first would have no row.
    worker.PushCmd(pos);
    ASSERT_TRUE(rankdtest::waitWorkerIdle(worker));

    worker.LockResult();
    // Copied while the lock is held and checked after it is released: a failing ASSERT returns at
    // once and would otherwise leave the result locked.
    std::list<Row> rows = worker.GetResultMyPosition();
    worker.UnlockResult();
    worker.Shutdown();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().userId, savedId.load());
    EXPECT_EQ(rows.front().score, 4321);
    EXPECT_EQ(rows.front().position, 1);
}

// The cap on a game's tables and the per-address budget that new tables spend.
class RankTables : public Rankd {
protected:
    static constexpr int kCap = 12;
    // The options hold for one start of the service, so a test passes this again each time it
    // calls startService.
    static void capped(rankd::RankServerOptions& o) {
        o.maxTables = kCap;
        o.registerBurst = 0; // no budget: the cap alone decides
        o.deadlineMs = 3000; // many clients at once on a busy machine
    }
    // The line of a metric on the service's metrics page, or "".
    std::string metricLine(const std::string& name) {
        const std::string page = server().metrics().render(nullptr);
        // The newline before and the space after make the whole name match at the start of a line,
        // not a longer name or a comment line that mentions it. A metric with labels is asked for
        // with its braces.
        size_t at = page.find("\n" + name + " ");
        return at == std::string::npos ? std::string()
                                       : page.substr(at + 1, page.find('\n', at + 1) - at - 1);
    }
};

TEST_P(RankTables, TheCapHoldsUnderConcurrentUploadsAndTablesAtItStillTakeUploads) {
    // The fixture has already started a service with its usual options, so it is replaced by one
    // with the small cap.
    stopService();
    startService(capped);
    constexpr int kClients = 16;
    constexpr int kEach = 4; // new tables each client tries, one connection per upload
    std::vector<int> ids(kClients);
    for (int c = 0; c < kClients; ++c) {
        ids[c] = create("maker-" + std::to_string(c));
        ASSERT_GT(ids[c], 0);
    }
    // One list per client, all made before the threads start, so each thread appends to its own
    // without a lock.
    std::vector<std::vector<int>> codes(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            CCmdManager mgr;
            mgr.init("127.0.0.1", port());
            for (int k = 0; k < kEach; ++k) {
                std::vector<int> got;
                // Client c uses numbers 4c to 4c + 3, so the 64 keys are all different and every
                // upload asks for a new table. Client 2, for example, tries 8 to 11.
                const std::string key = "7_1_" + std::to_string(c * kEach + k) + "_t";
                // -1 stands for an upload that failed as a whole or came back without exactly one
                // code. It is neither 0 nor the cap's code, so the check below reports it.
                codes[c].push_back(uploadThrough(mgr, "maker-" + std::to_string(c), ids[c], {{key, 10 + c, '1'}},
                                                 &got) == ERR_SUCCESS &&
                                           got.size() == 1
                                       ? got[0]
                                       : -1);
            }
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    std::vector<std::string> made;
    int refused = 0;
    for (int c = 0; c < kClients; ++c) {
        for (int k = 0; k < kEach; ++k) {
            if (codes[c][k] == 0) {
                made.push_back("7_1_" + std::to_string(c * kEach + k) + "_t");
            } else {
                EXPECT_EQ(codes[c][k], rankd::RANK_ERR_TOO_MANY_TABLES) << c << " " << k;
                ++refused;
            }
        }
    }
    // Exactly 12 of the 64 attempts succeed. More would mean that two uploads passed the cap
    // together; fewer, that a refused one had used up a place. The other 52 must match the metric
    // of refusals.
    ASSERT_EQ(made.size(), static_cast<size_t>(kCap));
    EXPECT_TRUE(serviceLogContains("past the cap of 12 tables"));
    EXPECT_EQ(metricLine("rankd_tables_created_total"), "rankd_tables_created_total 12");
    EXPECT_EQ(metricLine("rankd_refusals_total{reason=\"tables\"}"),
              "rankd_refusals_total{reason=\"tables\"} " + std::to_string(refused));

    // At the cap every table there still takes uploads, and a refused one was never made.
    const int late = create("late");
    std::vector<int> got;
    std::vector<Entry> entries;
    for (const std::string& key : made) {
        // 999 beats the makers' values, which are 10 to 25, so the late player must come first in
        // each of these tables.
        entries.push_back({key, 999, '1'});
    }
    entries.push_back({"7_9_9_t", 999, '1'});
    ASSERT_EQ(upload("late", late, entries, &got), ERR_SUCCESS);
    std::vector<int> expected(made.size(), 0);
    expected.push_back(rankd::RANK_ERR_TOO_MANY_TABLES);
    EXPECT_EQ(got, expected);
    std::vector<Row> rows;
    ASSERT_EQ(ranking("late", late, made.back(), &rows), ERR_SUCCESS);
    // The maker's row and the late one: the table kept its first value while it stood at the cap.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].score, 999);
    ASSERT_EQ(ranking("late", late, "7_9_9_t", &rows), ERR_SUCCESS);
    EXPECT_TRUE(rows.empty());

    // The count survives a restart of the service on the same store.
    restart();
    stopService();
    startService(capped);
    // The existing table takes 1000 while a new key is still refused, so the tables made before
    // the restart still count towards the cap.
    ASSERT_EQ(upload("late", late, {{made.front(), 1000, '1'}, {"7_9_8_t", 1, '1'}}, &got), ERR_SUCCESS);
    EXPECT_EQ(got, (std::vector<int>{0, rankd::RANK_ERR_TOO_MANY_TABLES}));
}

TEST_P(RankTables, OneAddressMakingTablesPastItsBudgetIsRefusedWhileAnotherIsServed) {
    stopService();
    startService([](rankd::RankServerOptions& o) {
        // The registration takes one and the first two tables take the other two, so the third
        // table is refused. At 0.001 a second, nothing comes back while the test runs.
        o.registerBurst = 3; // shared by registrations and new tables
        o.registerPerSecond = 0.001;
    });
    // Uploads one entry from a chosen source address. The answer is one signed byte per entry, and
    // the cast through int8_t keeps the sign of a negative code; -1 stands for a reply of any
    // other shape.
    auto uploadFrom = [&](const char* source, const std::string& device, int32_t user, int32_t value,
                          const std::string& key) {
        Decoded d = exchangeFrom(port(), source, request(3, uploadBody(device, user, value, key)));
        return d.ok && d.body.size() == 1 ? static_cast<int>(static_cast<int8_t>(d.body[0])) : -1;
    };
    const int32_t maker =
        intOf(exchangeFrom(port(), "127.0.0.21", request(1, registerBody(7, "maker"))).body);
    ASSERT_GT(maker, 0);
    EXPECT_EQ(uploadFrom("127.0.0.21", "maker", maker, 1, "7_5_1_t"), 0);
    EXPECT_EQ(uploadFrom("127.0.0.21", "maker", maker, 1, "7_5_2_t"), 0);
    EXPECT_EQ(uploadFrom("127.0.0.21", "maker", maker, 1, "7_5_3_t"), rankd::RANK_ERR_BUSY);
    EXPECT_TRUE(waitUntil([&] { return serviceLogContains("new table 7_5_3_t"); }));
    // Uploads to tables there cost nothing, however many.
    for (int value = 2; value < 8; ++value) {
        // The budget is spent by now, so these six would be refused if an upload to an existing
        // table took anything from it.
        EXPECT_EQ(uploadFrom("127.0.0.21", "maker", maker, value, "7_5_1_t"), 0);
    }
    // Another address makes the table the first could not.
    const int32_t other =
        intOf(exchangeFrom(port(), "127.0.0.22", request(1, registerBody(7, "other"))).body);
    ASSERT_GT(other, 0);
    EXPECT_EQ(uploadFrom("127.0.0.22", "other", other, 5, "7_5_3_t"), 0);
    std::vector<Row> rows;
    ASSERT_EQ(ranking("maker", maker, "7_5_3_t", &rows), ERR_SUCCESS);
    ASSERT_EQ(rows.size(), 1u);
    // The other player's row is the only one, so the refused upload left no value behind.
    EXPECT_EQ(rows[0].userId, other);
    ASSERT_EQ(ranking("maker", maker, "7_5_1_t", &rows), ERR_SUCCESS);
    ASSERT_EQ(rows.size(), 1u);
    // The last of the uploads made with an empty budget, so they were stored and not merely
    // answered with 0.
    EXPECT_EQ(rows[0].score, 7);
}

// The program of the cluster cases builds this file once more, on the cluster alone.
#ifdef RANKD_CLUSTER_CASES
INSTANTIATE_TEST_SUITE_P(Stores, RankService, ::testing::Values(StoreKind::RedisCluster), storeName);
// A TEST_P suite runs only where it is instantiated, so both suites are listed in both branches,
// and a new fixture needs a line in each.
INSTANTIATE_TEST_SUITE_P(Stores, RankTables, ::testing::Values(StoreKind::RedisCluster), storeName);
#else
// Each case runs once for each store listed, and storeName makes the store part of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Stores, RankService, ::testing::Values(StoreKind::Sqlite, StoreKind::Redis),
                         storeName);
INSTANTIATE_TEST_SUITE_P(Stores, RankTables, ::testing::Values(StoreKind::Sqlite, StoreKind::Redis),
                         storeName);
#endif

} // namespace
