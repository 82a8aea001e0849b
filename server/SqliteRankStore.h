// The embedded store: one SQLite file in WAL mode holds players, table orders and scores; an
// in-memory copy (an order index per table, the players), loaded at open and changed only after
// each committed write, answers positions, rows and owners without a scan or a query. Uploads
// that write are committed in groups: whichever upload finds no commit running writes every
// upload waiting in one transaction, and each is answered once that transaction is committed.
#pragma once
#include "BriefSharedMutex.h"
#include "OrderIndex.h"
#include "PagedValues.h"
#include "RankRules.h"
#include "RankStore.h"
#include "WalCheckpointer.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace rankd {

class SqliteRankStore : public RankStore {
public:
    // Opens (creating when missing) the file and loads the indexes; null and *error on failure.
    static std::unique_ptr<SqliteRankStore> open(const std::string& path, std::string* error);
    ~SqliteRankStore() override;

    [[nodiscard]] std::string describe() const override;
    int32_t registerDevice(int32_t gameId, const std::string& device) override;
    StoreStatus checkOwner(int32_t gameId, int32_t userId, const std::string& device) override;
    StoreStatus rename(int32_t gameId, int32_t userId, const std::string& name) override;
    StoreStatus submit(const std::string& key, bool higherBetter, int32_t userId, int32_t value,
                       TableGate* gate = nullptr) override;
    bool around(int32_t gameId, const std::string& key, int32_t userId, std::vector<RankRow>& rows) override;
    [[nodiscard]] bool readsFromMemory() const override { return true; }
    std::optional<StoreStatus> submitWithoutWrite(const std::string& key, bool higherBetter, int32_t userId,
                                                  int32_t value) override;
    [[nodiscard]] bool writesInGroups() const override { return true; }
    void beginWrites() override;
    bool endWrites() override;
    bool bulkLoad(int32_t gameId, const std::string& key, bool higherBetter,
                  const std::vector<BulkPlayer>& players, std::vector<int32_t>& ids) override;

    // Copies the store's file at `path` to `to` through SQLite's online backup, while a service
    // may be writing it: the copy is one consistent moment, written beside `to` and renamed
    // into place when complete. False and *error on failure (`to` is then left as it was).
    static bool backup(const std::string& path, const std::string& to, std::string* error);

    // True when every table's index holds exactly the file's scores in the file's order.
    [[nodiscard]] bool indexMatchesFile();
    // Uploads waiting for the transaction that will write them (one is being committed).
    [[nodiscard]] size_t writesWaiting();
    // The position a player's value has in a table (0 when it has none), from the index.
    [[nodiscard]] int32_t positionOf(const std::string& key, int32_t userId);

private:
    // Players sit in a vector by id, since ids are handed out densely from 1. A table holds
    // only the players that have a value in it, so its values by id are paged: a vector by id
    // there would cost every table as much as the highest id in it.
    static constexpr int64_t kNoValue = INT64_MIN;
    struct Table {
        bool higherBetter = true;
        OrderIndex order;
        PagedValues keyOf; // user id -> sort key of the stored value

        // The user's sort key, or kNoValue.
        [[nodiscard]] int64_t key(int32_t userId) const {
            int32_t k = 0;
            return keyOf.get(userId, &k) ? k : kNoValue;
        }
        void setKey(int32_t userId, int32_t k) { keyOf.set(userId, k); }
    };
    using StmtPtr = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

    SqliteRankStore() = default;
    bool init(const std::string& path, std::string* error);
    StmtPtr prepare(const char* sql); // null on failure
    bool prepareAll();
    bool loadIndexes();
    sqlite3_stmt* stmt(StmtPtr& s); // reset and cleared for a new use
    bool exec(const char* sql);
    // One upload that has to write, waiting for the transaction that takes it.
    struct PendingWrite {
        const std::string& key;
        bool higherBetter;
        int32_t userId;
        int32_t value;
        TableGate* gate;
        StoreStatus result = StoreStatus::Failed;
        bool done = false;
    };
    // Writes the uploads in one transaction and then into memory, and sets their results; when
    // the transaction fails, writes each on its own. Holds m_write.
    void commitGroup(const std::vector<PendingWrite*>& group);
    // False when the transaction failed (nothing of it is kept).
    bool tryCommitGroup(const std::vector<PendingWrite*>& group);
    // One write a group makes, decided before the group is written.
    struct Change {
        std::string key;
        bool higherBetter;
        int32_t userId;
        int32_t value;
        int64_t oldKey; // kNoValue when the user had none
        int32_t newKey;
        bool newTable;
        TableGate* gate;
        bool took; // a unit of the uploader's budget, given back when the group is not kept
    };
    // Uploads written together, each decided against memory and the uploads before it in the
    // group, as if they had come one after the other.
    struct Group {
        std::vector<Change> changes;
        std::unordered_map<std::string, bool> madeHere; // new tables of the group, by their order
        std::map<std::pair<std::string, int32_t>, int64_t> keyHere;
        std::unordered_map<int32_t, int64_t> madeOfGame;
    };
    // What submit() answers for this upload once the group is written; a write joins the group.
    // Holds m_write.
    StoreStatus decide(Group& g, const std::string& key, bool higherBetter, int32_t userId, int32_t value,
                       TableGate* gate);
    // One transaction for the group's writes, then memory. False: nothing of it was kept (and the
    // budget it took is given back). Holds m_write.
    bool writeGroup(Group& g);
    // Records a new table's order in the file (inside the caller's transaction).
    bool insertTable(const std::string& key, bool higherBetter);
    struct Player {
        int32_t gameId = 0; // 0: no such player
        std::string device;
        std::string name;
    };
    [[nodiscard]] const std::string& nameOf(int32_t userId) const;
    // The player's record in memory, made on first use.
    Player& player(int32_t userId);
    // The index orders by 32-bit keys, smaller first: the value, or where higher is better its
    // complement, which orders as its negation does and, unlike it, fits in 32 bits.
    static int32_t sortKey(bool higherBetter, int32_t value) { return higherBetter ? ~value : value; }
    static int32_t valueOf(bool higherBetter, int32_t key) { return higherBetter ? ~key : key; }

    std::string m_path;
    sqlite3* m_db = nullptr;
    // Guards the connection and its statements, and is held by everything that changes memory:
    // writes take it first, use the file, and only then take m_mutex to copy what they
    // committed into memory. So a read never waits for the file.
    std::mutex m_write;
    // Guards the memory: shared by the reads (owner checks, rows, positions); exclusive only
    // while a committed write is copied in.
    BriefSharedMutex m_mutex;
    // The uploads waiting for a transaction, and whether one is being committed.
    std::mutex m_groupMutex;
    std::condition_variable m_groupDone;
    std::vector<PendingWrite*> m_waiting;
    bool m_committing = false;
    // The thread between beginWrites() and endWrites() (holding m_write), and its group.
    std::atomic<std::thread::id> m_laneThread{};
    Group m_lane;
    std::unordered_map<std::string, Table> m_tables;
    std::unordered_map<int32_t, int64_t> m_tablesOfGame; // by the game id their keys start with
    std::vector<Player> m_players; // by user id, as in the file
    StmtPtr m_findDevice{nullptr, nullptr};
    StmtPtr m_insertPlayer{nullptr, nullptr};
    StmtPtr m_rename{nullptr, nullptr};
    StmtPtr m_insertTable{nullptr, nullptr};
    StmtPtr m_upsertScore{nullptr, nullptr};
    StmtPtr m_begin{nullptr, nullptr};
    StmtPtr m_commit{nullptr, nullptr};
    StmtPtr m_rollback{nullptr, nullptr};
    // Copies the log into the file beside the writes (null: SQLite's own checkpoint does, in the
    // commits).
    std::unique_ptr<WalCheckpointer> m_checkpointer;
};

} // namespace rankd
