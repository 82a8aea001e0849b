// The SQLite store's writes from many threads at once: uploads that write are committed in groups,
// and each must be answered, kept in the file and kept in memory as if they had come one after
// the other; a write that fails inside a group fails only its own upload; the log stays short
// while writes come without pause.
#include "SqliteRankStore.h"
#include "TestEnv.h"
#include "Wait.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace rankd;

namespace {

// A gate shared by every upload of a test (so it counts for all threads), which can hold the
// upload that takes from it until it is let go.
class SharedGate : public TableGate {
public:
    explicit SharedGate(int64_t cap, bool hold = false) : m_cap(cap), m_hold(hold) {}
    [[nodiscard]] int64_t maxTables() const override { return m_cap; }
    bool take() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_taken;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_hold; });
        return true;
    }
    void giveBack() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_givenBack;
    }
    void created(const std::string& key) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_created.push_back(key);
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    [[nodiscard]] int taken() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_taken;
    }
    [[nodiscard]] int givenBack() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_givenBack;
    }
    [[nodiscard]] std::vector<std::string> created() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_created;
    }

private:
    int64_t m_cap;
    std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    bool m_hold;
    int m_taken = 0;
    int m_givenBack = 0;
    std::vector<std::string> m_created;
};

// (table, user) -> value, as the file holds it.
std::map<std::pair<std::string, int32_t>, int32_t> scoresInFile(const std::string& path) {
    std::map<std::pair<std::string, int32_t>, int32_t> out;
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT table_key, user_id, value FROM scores", -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            out[{reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_int(s, 1)}] =
                sqlite3_column_int(s, 2);
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

bool execOn(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

class SqliteWrites : public TestEnv {};

TEST_F(SqliteWrites, ConcurrentUploadsKeepEveryBestTheCapAndTheBudgetAsOneAfterTheOther) {
    const std::string path = dir() + "rankd.db";
    std::string error;
    auto store = SqliteRankStore::open(path, &error);
    ASSERT_TRUE(store) << error;
    std::vector<int32_t> users;
    for (int i = 0; i < 6; ++i) {
        users.push_back(store->registerDevice(7, "dev-" + std::to_string(i)));
    }
    // Five tables and room for four: one of them is refused, whichever comes last. The lower-
    // better table gets falling values, the others rising ones, so that most uploads write and
    // the same player's uploads meet in one group.
    const std::string keys[] = {"7_0_0_rank", "7_1_0_time", "7_2_0_rank", "7_3_0_rank", "7_4_0_rank"};
    auto higher = [](const std::string& key) { return key != "7_1_0_time"; };
    SharedGate gate(4);
    struct Upload {
        std::string key;
        int32_t user;
        int32_t value;
        StoreStatus status;
    };
    constexpr int kThreads = 8;
    constexpr int kEach = 300;
    std::vector<std::vector<Upload>> done(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            for (int i = 0; i < kEach; ++i) {
                const std::string& key = keys[rng() % 5];
                const int32_t user = users[rng() % users.size()];
                const auto rise = static_cast<int32_t>(i * 10 + static_cast<int>(rng() % 30));
                const int32_t value = higher(key) ? rise : 100000 - rise;
                done[static_cast<size_t>(t)].push_back(
                    {key, user, value, store->submit(key, higher(key), user, value, &gate)});
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }

    std::map<std::pair<std::string, int32_t>, int32_t> best;
    std::set<std::string> refused;
    for (const auto& uploads : done) {
        for (const Upload& u : uploads) {
            if (u.status == StoreStatus::TooManyTables) {
                refused.insert(u.key);
                continue;
            }
            ASSERT_EQ(u.status, StoreStatus::Ok) << u.key << " " << u.user << " " << u.value;
            auto [it, fresh] = best.emplace(std::make_pair(u.key, u.user), u.value);
            if (!fresh) {
                it->second = higher(u.key) ? std::max(it->second, u.value) : std::min(it->second, u.value);
            }
        }
    }
    // Exactly four tables, each made once, each paid for once; the fifth refused every time.
    std::vector<std::string> created = gate.created();
    EXPECT_EQ(created.size(), 4u);
    EXPECT_EQ(std::set<std::string>(created.begin(), created.end()).size(), 4u);
    EXPECT_EQ(gate.taken() - gate.givenBack(), 4);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(std::count(created.begin(), created.end(), *refused.begin()), 0);

    EXPECT_EQ(scoresInFile(path), best);
    EXPECT_TRUE(store->indexMatchesFile());
    store.reset();
    store = SqliteRankStore::open(path, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_TRUE(store->indexMatchesFile());
}

TEST_F(SqliteWrites, AWriteThatFailsInAGroupFailsOnlyItsOwnUpload) {
    const std::string path = dir() + "rankd.db";
    std::string error;
    auto store = SqliteRankStore::open(path, &error);
    ASSERT_TRUE(store) << error;
    const std::string table = "7_0_0_rank";
    int32_t a = store->registerDevice(7, "dev-a");
    int32_t b = store->registerDevice(7, "dev-b");
    int32_t c = store->registerDevice(7, "dev-c");
    int32_t d = store->registerDevice(7, "dev-d");
    ASSERT_EQ(store->submit(table, true, a, 1), StoreStatus::Ok);
    // The file refuses c's score (a full disk or a damaged page would, for some writes only).
    const std::string trigger = "CREATE TRIGGER refuse_c BEFORE INSERT ON scores WHEN NEW.user_id = " +
                                std::to_string(c) + " BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    ASSERT_TRUE(execOn(path, trigger.c_str()));

    // a's new table holds the commit (its budget is taken under it) while b, c and d queue up
    // behind it: they are then written in one group.
    SharedGate held(0, true);
    StoreStatus first = StoreStatus::Failed;
    std::thread leader([&] { first = store->submit("7_1_0_rank", true, a, 5, &held); });
    ASSERT_TRUE(waitUntil([&] { return held.taken() == 1; }));
    std::map<int32_t, StoreStatus> results;
    std::mutex resultsMutex;
    std::vector<std::thread> group;
    for (auto [user, value] : {std::pair{b, 50}, std::pair{c, 60}, std::pair{d, 70}}) {
        group.emplace_back([&, user, value] {
            StoreStatus s = store->submit(table, true, user, value);
            std::lock_guard<std::mutex> lock(resultsMutex);
            results[user] = s;
        });
    }
    ASSERT_TRUE(waitUntil([&] { return store->writesWaiting() == 3; }));
    held.letGo();
    leader.join();
    for (auto& t : group) {
        t.join();
    }
    EXPECT_EQ(first, StoreStatus::Ok);
    EXPECT_EQ(results[b], StoreStatus::Ok);
    EXPECT_EQ(results[c], StoreStatus::Failed);
    EXPECT_EQ(results[d], StoreStatus::Ok);

    const std::map<std::pair<std::string, int32_t>, int32_t> expected = {
        {{table, a}, 1}, {{table, b}, 50}, {{table, d}, 70}, {{"7_1_0_rank", a}, 5}};
    EXPECT_EQ(scoresInFile(path), expected);
    EXPECT_TRUE(store->indexMatchesFile());
    EXPECT_EQ(store->positionOf(table, c), 0);
    EXPECT_EQ(store->positionOf(table, d), 1);
    EXPECT_EQ(store->positionOf(table, b), 2);
}

// The log is copied into the file beside the writes; it must still start over, or it grows by
// every write for as long as they keep coming. A registration that finds its device must not
// leave a read open that holds the log back either.
TEST_F(SqliteWrites, TheLogStartsOverWhileEveryUploadWritesWithoutPause) {
    const std::string path = dir() + "rankd.db";
    std::string error;
    auto store = SqliteRankStore::open(path, &error);
    ASSERT_TRUE(store) << error;
    std::vector<int32_t> users;
    for (int i = 0; i < 400; ++i) {
        users.push_back(store->registerDevice(7, "dev-" + std::to_string(i)));
    }
    ASSERT_EQ(store->registerDevice(7, "dev-0"), users[0]);

    // One commit each, at least one page each: without a restart, some 40 MB of log.
    constexpr int kUploads = 10000;
    constexpr off_t kPageFrame = 4096 + 24;
    constexpr off_t kMostLog = (WalCheckpointer::kMostFrames + 64) * kPageFrame;
    std::mt19937 rng(3);
    std::map<std::pair<std::string, int32_t>, int32_t> best;
    off_t longest = 0;
    for (int i = 0; i < kUploads; ++i) {
        const int32_t user = users[rng() % users.size()];
        ASSERT_EQ(store->submit("7_0_0_rank", true, user, i), StoreStatus::Ok);
        best[{"7_0_0_rank", user}] = i;
        struct stat st {};
        if (::stat((path + "-wal").c_str(), &st) == 0) {
            longest = std::max(longest, st.st_size);
        }
    }
    EXPECT_LT(longest, kMostLog);
    EXPECT_GT(longest, 0);
    EXPECT_EQ(scoresInFile(path), best);
    store.reset();
    store = SqliteRankStore::open(path, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_TRUE(store->indexMatchesFile());
}

} // namespace
