// The order index against a plain sorted reference, the rows a ranking answer picks, and the
// SQLite store's index rebuilt from its file.
#include "DBTFrame.h"
#include "LoopbackPeer.h"
#include "OrderIndex.h"
#include "PagedValues.h"
#include "RankProtocol.h"
#include "ResidentMemory.h"
#include "SqliteRankStore.h"
#include "TestEnv.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include <unistd.h>

using namespace rankd;
using rankdtest::residentBytes;

namespace {

// Checks the building blocks of the ranking service against simpler models that give the expected
// answer. The order index is compared with a std::set, the frame codec with the peer's own
// decoder, and the paged values, the window and the key rules with short tables of cases. The
// SqliteIndex tests drive a whole store on a file in dir(). Two of them let the first store object
// end and open the same file again, so the second index can come only from what was written.
TEST(OrderIndex, FollowsASortedReferenceThroughInsertsErasesAndSplits) {
    // The seed is fixed and the output of mt19937 is laid down by the C++ standard, so a failure
    // comes back with the same steps on the next run.
    std::mt19937 rng(42);
    OrderIndex index;
    std::set<IndexEntry> reference;
    std::vector<IndexEntry> loaded;
    for (int i = 0; i < 3000; ++i) {
        // The second member is unique, so no two entries are equal even where the keys are. The
        // set would otherwise drop duplicates and the sizes could not be compared.
        loaded.push_back({static_cast<int32_t>(rng() % 500), i});
    }
    // A run of equal values far longer than a block (everyone who scored the same).
    for (int i = 3000; i < 9000; ++i) {
        loaded.push_back({250, i});
    }
    // The entries arrive in the order they were made, not sorted; the comparisons below hold only
    // if assign leaves them in order.
    index.assign(loaded);
    reference.insert(loaded.begin(), loaded.end());
    int32_t nextUser = 9000;
    for (int step = 0; step < 20000; ++step) {
        // Two steps in three insert on average, so the index grows while it is also being erased
        // from. The check for an empty reference keeps the modulo in the other branch from
        // dividing by zero.
        if (rng() % 3 != 0 || reference.empty()) {
            IndexEntry e{static_cast<int32_t>(rng() % 500), nextUser++};
            index.insert(e);
            reference.insert(e);
        } else {
            auto it = reference.begin();
            std::advance(it, static_cast<long>(rng() % reference.size()));
            // The index goes first because erasing from the set invalidates the iterator that
            // still names the entry.
            ASSERT_TRUE(index.erase(*it));
            reference.erase(it);
        }
        // Comparing everything is costly at this size, so it is done at step 0 and every 997th
        // step after it, 21 times in all.
        if (step % 997 == 0) {
            ASSERT_EQ(index.entries(), std::vector<IndexEntry>(reference.begin(), reference.end()));
        }
    }
    ASSERT_EQ(index.size(), reference.size());
    // Keys run from 0 to 499, so this entry was never there: erase has to report that instead of
    // removing a neighbour.
    EXPECT_FALSE(index.erase({-1, -1}));
    std::vector<IndexEntry> sorted(reference.begin(), reference.end());
    for (size_t i = 0; i < sorted.size(); i += 37) {
        EXPECT_EQ(index.at(i), sorted[i]);
        EXPECT_EQ(index.countLess(sorted[i]), i);
        // INT32_MIN sorts before any user id under the same key, so this counts just the entries
        // with a smaller key. That is the start of the run of ties, wherever in the run the
        // sampled entry lies.
        EXPECT_EQ(index.countLess({sorted[i].key, INT32_MIN}),
                  static_cast<size_t>(
                      std::lower_bound(sorted.begin(), sorted.end(), IndexEntry{sorted[i].key, INT32_MIN}) -
                      sorted.begin()));
    }
    EXPECT_EQ(index.countLess({1000, 0}), sorted.size());
    // The last start leaves five entries, so a request for 70 must return five and not run past
    // the end.
    for (size_t begin : {size_t{0}, size_t{63}, size_t{64}, sorted.size() / 2, sorted.size() - 5}) {
        std::vector<IndexEntry> part;
        index.range(begin, begin + 70, part); // across block ends, clipped at the end
        size_t end = std::min(sorted.size(), begin + 70);
        EXPECT_EQ(part, std::vector<IndexEntry>(sorted.begin() + static_cast<std::ptrdiff_t>(begin),
                                                sorted.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    // Emptied completely, and used again.
    for (const IndexEntry& e : sorted) {
        // Entries go smallest first, so the index is emptied from its front, unlike the random
        // erases above.
        ASSERT_TRUE(index.erase(e));
    }
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.countLess({0, 0}), 0u);
    index.insert({5, 5});
    EXPECT_EQ(index.at(0), (IndexEntry{5, 5}));
}

TEST(OrderIndex, CountsAndFindsEveryEntryWithOneToFourBlocks) {
    // A block's end, the last block and a block of its own at either end are each found apart.
    for (size_t entries : {size_t{1}, OrderIndex::kBlockSize, OrderIndex::kBlockSize + 1,
                           2 * OrderIndex::kBlockSize, 3 * OrderIndex::kBlockSize - 7, 4 * OrderIndex::kBlockSize}) {
        SCOPED_TRACE(entries);
        std::vector<IndexEntry> sorted;
        for (size_t i = 0; i < entries; ++i) {
            sorted.push_back({static_cast<int32_t>(i / 3), static_cast<int32_t>(i)}); // ties of three
        }
        OrderIndex index;
        index.assign(sorted);
        ASSERT_EQ(index.size(), entries);
        for (size_t i = 0; i < entries; ++i) {
            ASSERT_EQ(index.at(i), sorted[i]) << i;
            ASSERT_EQ(index.countLess(sorted[i]), i) << i;
            // With ties of three, entry 7 has key 2, whose run starts at 6, and 7 - 7 % 3 gives 6.
            ASSERT_EQ(index.countLess({sorted[i].key, INT32_MIN}), i - i % 3) << i;
        }
        EXPECT_EQ(index.countLess({INT32_MAX, 0}), entries);
    }
}

TEST(PagedValues, HoldsAnyValueOfAnyIdAndTellsWhichIdsHaveNone) {
    // Ids at the ends of pages and sections, and values at the ends of the range (0 and the
    // smallest among them: nothing stands for "none").
    const struct {
        int32_t id, value;
    } cases[] = {{0, 0}, {31, INT32_MIN}, {32, INT32_MAX}, {8191, -1}, {8192, 7}, {1 << 20, 0}, {INT32_MAX, 5}};
    PagedValues values;
    for (const auto& c : cases) {
        values.set(c.id, c.value);
    }
    values.set(31, INT32_MIN); // again: still one id
    EXPECT_EQ(values.size(), std::size(cases));
    for (const auto& c : cases) {
        // No case stores 1, so a get that returned true without writing the value would show up in
        // the comparison.
        int32_t v = 1;
        ASSERT_TRUE(values.get(c.id, &v)) << c.id;
        EXPECT_EQ(v, c.value) << c.id;
    }
    // These are neighbours of the ids set above, and one id far from them all. Having a value next
    // door must not make an id look set.
    for (int32_t id : {1, 30, 33, 8190, 8193, (1 << 20) + 1, INT32_MAX - 1, 100000000}) {
        int32_t v = 0;
        EXPECT_FALSE(values.get(id, &v)) << id;
    }
}

TEST(FrameCodec, MatchesAnIndependentDecoderAndChecksReplies) {
    using namespace DBT_CLIENT_LIB;
    const uint32_t mask = 0x5A3C96E1u;
    const char body[] = {7, 0, 0, 0, 'a', 'b', 'c'};
    std::vector<char> frame = DBTFrameBuild(PROTO_KIND_REQUEST, CMD_CREATE_USER, body, 7);
    const std::vector<unsigned char> head = {0x00, 0x01, 0x01, 0x00, 0x01, 0x00,
                                             0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
    // Twelve header bytes and seven of body.
    ASSERT_EQ(frame.size(), 19u);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), reinterpret_cast<unsigned char*>(frame.data())));

    std::vector<char> wire = DBTFrameToWire(frame, mask);
    ASSERT_EQ(wire.size(), 23u);
    // The prefix counts the frame that follows it and not its own four bytes: 19 is announced in a
    // message of 23.
    EXPECT_EQ(DBTFrameGetPrefix(reinterpret_cast<unsigned char*>(wire.data())), 19);
    // The prefix is cut off before decoding, as the mask applies to the frame alone. The decoder
    // is the peer's and not the library's, so a mistake made alike in the library's encoding and
    // decoding could not cancel out here.
    peer::Bytes decoded(wire.begin() + 4, wire.end());
    peer::decodeFrame(decoded, mask);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), reinterpret_cast<unsigned char*>(frame.data())));

    // A body is handed out only if the frame is a reply, carries the command that was asked for
    // (12 here) and holds all the bytes its header announces. Each failing case breaks one of the
    // three.
    struct Case {
        uint16_t kind;
        uint32_t cmd;
        int cut; // bytes taken off the end
        bool ok;
    } cases[] = {
        {PROTO_KIND_REPLY, 12, 0, true},
        {PROTO_KIND_REQUEST, 12, 0, false},
        {PROTO_KIND_REPLY, 3, 0, false},
        {PROTO_KIND_REPLY, 12, 1, false}, // the body does not fit
    };
    for (const Case& c : cases) {
        std::vector<char> reply = DBTFrameBuild(c.kind, c.cmd, "xy", 2);
        int bodyLength = -1;
        // The full reply is 14 bytes, 12 of header and 2 of body. With cut = 1 the length passed
        // is 13, one less than the announced body needs.
        const char* b =
            DBTFrameReplyBody(reply.data(), static_cast<int>(reply.size()) - c.cut, 12, &bodyLength);
        EXPECT_EQ(b != nullptr, c.ok) << c.kind << "/" << c.cmd << "/" << c.cut;
        if (b) {
            EXPECT_EQ(bodyLength, 2);
            EXPECT_EQ(std::string(b, 2), "xy");
        }
    }
    // Eleven bytes end one short of a header, so the result is null; no length pointer is given
    // either.
    EXPECT_EQ(DBTFrameReplyBody(frame.data(), 11, 1, nullptr), nullptr);
}

TEST(RankWindow, HeadThenTheRowsAroundThePlayer) {
    // Indexes count from 0, ranges exclude their end, and me is -1 for a player with no row. Up to
    // nine rows fit in the head. If the player is beyond them, the head shrinks to three and six
    // rows around the player are added: for me = 50 that is 48 to 53, two before and three after.
    // Near the end the six are moved up instead of cut, so me = 99 of 100 gives 94 to 99.
    struct Case {
        int64_t count, me, headEnd, begin, end;
    } cases[] = {
        {0, -1, 0, 0, 0},     {5, 3, 5, 0, 0},       {9, 8, 9, 0, 0},       {100, -1, 9, 0, 0},
        {100, 0, 9, 0, 0},    {100, 6, 9, 0, 0},     {100, 8, 9, 0, 0},     {100, 9, 3, 7, 13},
        {100, 50, 3, 48, 54}, {100, 99, 3, 94, 100}, {100, 97, 3, 94, 100}, {10, 9, 3, 4, 10},
    };
    for (const Case& c : cases) {
        RankWindow w = pickRankWindow(c.count, c.me);
        EXPECT_EQ(w.headEnd, c.headEnd) << c.count << "/" << c.me;
        EXPECT_EQ(w.aroundBegin, c.begin) << c.count << "/" << c.me;
        EXPECT_EQ(w.aroundEnd, c.end) << c.count << "/" << c.me;
        if (c.me >= 0) {
            // Whatever the split, a player who has a row must find it in one of the two ranges.
            bool shown = c.me < w.headEnd || (c.me >= w.aroundBegin && c.me < w.aroundEnd);
            EXPECT_TRUE(shown) << c.count << "/" << c.me;
        }
    }
}

TEST(RankProtocolKeys, OnlyThisGamesKeysInTheClientsSpelling) {
    // A key is the game id, two more integers and a name, joined by underscores. Integers need
    // their one plain spelling: "00", "+1" and "-0" are refused, so two spellings cannot name one
    // table. The game id is compared as a whole, so 70 does not pass for 7. The name must not be
    // empty and may itself contain underscores.
    struct Case {
        const char* key;
        bool ok;
    } cases[] = {
        {"7_0_0_rank", true},
        {"7_3_12_rank", true},
        {"7_-1_0_r", true},
        {"7_0_0_a-b.c", true},
        {"7_0_0_a_b", true},
        {"8_0_0_rank", false},
        {"70_0_0_rank", false},
        {"7_0_0_", false},
        {"7_0_rank", false},
        {"7_00_0_rank", false},
        {"7_+1_0_rank", false},
        {"7_-0_0_rank", false},
        {"7__0_0_rank", false},
        {"7_0_0_ra nk", false},
        {"7_0_0_{r}", false},
        {"", false},
        {"7_0_0_r\xc3\xa9", false},
        {"7_99999999999_0_rank", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RankProtocol::isTableKey(c.key, 7), c.ok) << c.key;
    }
}

class SqliteIndex : public TestEnv {};

TEST_F(SqliteIndex, RebuiltFromTheFileEqualsTheOneKeptInStep) {
    const std::string path = dir() + "rankd.db";
    std::string error;
    std::mt19937 rng(7);
    std::map<std::pair<std::string, int32_t>, int32_t> best; // (table, user) -> value
    const std::string tables[] = {"7_0_0_rank", "7_1_0_time"};
    {
        // The store lives in this block so that it is destroyed before the file is opened again
        // below.
        auto store = SqliteRankStore::open(path, &error);
        ASSERT_TRUE(store) << error;
        std::vector<int32_t> users;
        for (int i = 0; i < 200; ++i) {
            users.push_back(store->registerDevice(7, "dev-" + std::to_string(i)));
        }
        // 3000 scores fall on at most 400 pairs of table and user, so most submits meet an earlier
        // score and either improve it or leave it alone. Both outcomes must answer Ok.
        for (int i = 0; i < 3000; ++i) {
            const std::string& key = tables[rng() % 2];
            bool higher = key == tables[0];
            int32_t user = users[rng() % users.size()];
            auto value = static_cast<int32_t>(rng() % 1000);
            ASSERT_EQ(store->submit(key, higher, user, value), StoreStatus::Ok);
            // emplace leaves an existing value untouched and says so through fresh; only then is
            // the better of the two kept, as the store is expected to do.
            auto [it, fresh] = best.emplace(std::make_pair(key, user), value);
            if (!fresh) {
                it->second = higher ? std::max(it->second, value) : std::min(it->second, value);
            }
        }
        EXPECT_TRUE(store->indexMatchesFile());
    }
    auto store = SqliteRankStore::open(path, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_TRUE(store->indexMatchesFile());
    for (const auto& [tu, value] : best) {
        bool higher = tu.first == tables[0];
        int32_t better = 0;
        for (const auto& [other, v] : best) {
            // Only strictly better scores are counted, so equal scores share a position: 900, 900
            // and 800 in a table where higher wins are at 1, 1 and 3.
            better += other.first == tu.first && (higher ? v > value : v < value);
        }
        EXPECT_EQ(store->positionOf(tu.first, tu.second), better + 1);
    }

    // A file changed behind the service's back is caught by the check.
    sqlite3* db = nullptr;
    // This is a second connection to the file while the store stays open, so the store's index
    // learns nothing of the change. Submitted values run from 0 to 999, so -5 is sure to differ
    // from what the index holds.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "UPDATE scores SET value = -5 WHERE user_id = (SELECT MIN(user_id) FROM scores)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(store->indexMatchesFile());
}

// Every 32-bit score keeps its order and comes back as it went in, whichever way the table
// orders, in memory and after the index is rebuilt from the file.
TEST_F(SqliteIndex, ScoresAtBothEndsOfTheRangeKeepTheirOrder) {
    const std::string path = dir() + "rankd.db";
    // The values ascend, so a user's index is also the rank of the score. INT32_MIN has no
    // positive counterpart in 32 bits: an order reversed by plain negation would break on it.
    const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX};
    const size_t n = std::size(values);
    std::vector<int32_t> users;
    // Takes the store as an argument so that the same expectations run before and after reopening;
    // users must be filled by then. Where higher wins, the user at i = 6 is at 7 - 6 = 1; where
    // lower wins, the user at i = 0 is at 1.
    auto check = [&](SqliteRankStore& store) {
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(store.positionOf("7_0_0_rank", users[i]), static_cast<int32_t>(n - i)) << values[i];
            EXPECT_EQ(store.positionOf("7_1_0_time", users[i]), static_cast<int32_t>(i + 1)) << values[i];
        }
        std::vector<RankRow> rows;
        // The question is asked for the last player of the table. Seven rows are few enough to
        // come back whole, so the answer still starts at the top.
        ASSERT_TRUE(store.around(7, "7_0_0_rank", users[0], rows));
        ASSERT_EQ(rows.size(), n);
        for (size_t k = 0; k < n; ++k) {
            EXPECT_EQ(rows[k].userId, users[n - 1 - k]);
            EXPECT_EQ(rows[k].score, values[n - 1 - k]);
            EXPECT_EQ(rows[k].position, static_cast<int32_t>(k + 1));
        }
        EXPECT_TRUE(store.indexMatchesFile());
    };
    std::string error;
    {
        auto store = SqliteRankStore::open(path, &error);
        ASSERT_TRUE(store) << error;
        for (size_t i = 0; i < n; ++i) {
            users.push_back(store->registerDevice(7, "dev-" + std::to_string(i)));
            ASSERT_EQ(store->submit("7_0_0_rank", true, users[i], values[i]), StoreStatus::Ok);
            ASSERT_EQ(store->submit("7_1_0_time", false, users[i], values[i]), StoreStatus::Ok);
        }
        // Worse than the stored best at the far end of the range: nothing changes.
        ASSERT_EQ(store->submit("7_0_0_rank", true, users[n - 1], INT32_MIN), StoreStatus::Ok);
        ASSERT_EQ(store->submit("7_1_0_time", false, users[0], INT32_MAX), StoreStatus::Ok);
        check(*store);
    }
    auto store = SqliteRankStore::open(path, &error);
    ASSERT_TRUE(store) << error;
    check(*store);
}

// A table costs what its rows cost, not what the highest user id in it would: one player with a
// late id opening many tables of one row each must not take memory by the id.
TEST_F(SqliteIndex, ATableOfOneLateRowStaysSmall) {
    // The numbers are chosen so that waste shows: four bytes for each of 100000 ids in each of 300
    // tables would be 120 MB, far over the 16 MiB allowed below.
    constexpr int kPlayers = 100000;
    constexpr int kTables = 300;
    std::string error;
    auto store = SqliteRankStore::open(dir() + "rankd.db", &error);
    ASSERT_TRUE(store) << error;
    std::vector<BulkPlayer> players(kPlayers);
    for (int i = 0; i < kPlayers; ++i) {
        players[static_cast<size_t>(i)] = {"bulk-" + std::to_string(i), "p", i};
    }
    std::vector<int32_t> ids;
    ASSERT_TRUE(store->bulkLoad(7, "7_0_0_rank", true, players, ids));
    const int32_t late = ids.back();
    // Measured after the bulk load, so the memory of the large table is not counted against the
    // small ones.
    const size_t before = residentBytes();
    for (int t = 0; t < kTables; ++t) {
        // The first submit to a key is enough to open its table, so each turn adds one table with
        // one row.
        ASSERT_EQ(store->submit("7_9_" + std::to_string(t) + "_rank", true, late, t), StoreStatus::Ok);
    }
    const size_t grown = residentBytes() - std::min(before, residentBytes());
    EXPECT_LT(grown, size_t{16} << 20) << grown << " bytes for " << kTables << " one-row tables";
    EXPECT_EQ(store->positionOf("7_9_5_rank", late), 1);
    EXPECT_TRUE(store->indexMatchesFile());
}

} // namespace
