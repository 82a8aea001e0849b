/*
 * Keeps players and best scores in a SQLite file and answers ranking reads from indexes in memory,
 * built from the file at open. A write holds m_write, changes the file first and, once that has
 * succeeded, updates the indexes under an exclusive m_mutex; readers share m_mutex and do not wait
 * for the disk. Uploads that beat a stored best are gathered into groups, judged by decide() and
 * written by writeGroup() in one transaction. A thread between beginWrites() and endWrites()
 * collects its own uploads into one such group instead. Where both locks are needed, m_write is
 * taken first.
 */
#include "SqliteRankStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>

namespace rankd {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// AUTOINCREMENT keeps SQLite from giving a deleted player's id to someone new. WITHOUT ROWID
// stores scores in primary key order, so the rows of one table_key lie together and loadIndexes()
// reads them as one range.
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS players("
                                " user_id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " game_id INTEGER NOT NULL,"
                                " device_id TEXT NOT NULL,"
                                " name TEXT NOT NULL DEFAULT '',"
                                " UNIQUE(game_id, device_id));"
                                "CREATE TABLE IF NOT EXISTS score_tables("
                                " table_key TEXT PRIMARY KEY,"
                                " higher_better INTEGER NOT NULL);"
                                "CREATE TABLE IF NOT EXISTS scores("
                                " table_key TEXT NOT NULL,"
                                " user_id INTEGER NOT NULL,"
                                " value INTEGER NOT NULL,"
                                " PRIMARY KEY(table_key, user_id)) WITHOUT ROWID;";

// SQLITE_TRANSIENT makes SQLite copy the text at once, so the string may change or go away before
// the statement runs. The size is passed, so the text does not end at a zero byte.
void bindText(sqlite3_stmt* s, int i, const std::string& text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The text is asked for before its length, because reading it may convert the value and change the
// byte count. SQL NULL comes back as an empty string.
std::string columnText(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
}

// A write transaction that rolls back unless committed, through the store's prepared BEGIN
// IMMEDIATE, COMMIT and ROLLBACK: the single writer runs one for every group of uploads, and
// parsing the three each time cost more than running them.
class Transaction {
public:
    // BEGIN IMMEDIATE takes the file's write lock at once, so a busy file shows here as open() ==
    // false and not halfway through the inserts. The statements belong to the store and are
    // shared, so the caller must hold m_write.
    Transaction(sqlite3_stmt* begin, sqlite3_stmt* commit, sqlite3_stmt* rollback)
        : m_commit(commit), m_rollback(rollback), m_open(run(begin)) {}
    ~Transaction() {
        if (m_open) {
            run(m_rollback);
        }
    }
    [[nodiscard]] bool open() const { return m_open; }
    // A failed COMMIT leaves m_open set, so the destructor still rolls back and the connection is
    // not left inside a transaction.
    bool commit() {
        if (!m_open || !run(m_commit)) {
            return false;
        }
        m_open = false;
        return true;
    }

private:
    static bool run(sqlite3_stmt* s) {
        const bool done = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        return done;
    }

    sqlite3_stmt* m_commit;
    sqlite3_stmt* m_rollback;
    bool m_open;
};

} // namespace

std::unique_ptr<SqliteRankStore> SqliteRankStore::open(const std::string& path, std::string* error) {
    std::unique_ptr<SqliteRankStore> store(new SqliteRankStore());
    if (!store->init(path, error)) {
        return nullptr;
    }
    return store;
}

// Statements are finalized before the connection closes: sqlite3_close() refuses with SQLITE_BUSY
// while one of them still exists, and the connection would stay open.
SqliteRankStore::~SqliteRankStore() {
    m_checkpointer.reset(); // its connection closes first: the writer's, last, copies the rest
    m_findDevice.reset();
    m_insertPlayer.reset();
    m_rename.reset();
    m_insertTable.reset();
    m_upsertScore.reset();
    m_begin.reset();
    m_commit.reset();
    m_rollback.reset();
    if (m_db) {
        sqlite3_close(m_db);
    }
}

// The steps depend on each other: the schema must exist before prepareAll() can compile statements
// that name its tables, and the indexes are read last. Nothing is locked because open() has not
// handed the store out yet. On failure m_db may still be set, and the destructor closes it when
// open() drops the store.
bool SqliteRankStore::init(const std::string& path, std::string* error) {
    m_path = path;
    // NOMUTEX turns off SQLite's own locking of this connection, so two threads must not use it at
    // once. The methods that run statements after open() do so with m_write held.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        if (error) {
            *error = "cannot open " + path + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory");
        }
        return false;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // WAL with NORMAL sync: a committed write survives a crash of the service; only a power cut
    // can take the last transactions back.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !exec(kSchema) ||
        !prepareAll() || !loadIndexes()) {
        if (error) {
            *error = "cannot set up " + path + ": " + sqlite3_errmsg(m_db);
        }
        return false;
    }
    // Each pass runs with m_write held, so it never overlaps a write made through this store. The
    // callback uses this object, which is one more reason for the destructor to drop the
    // checkpointer first.
    m_checkpointer = std::make_unique<WalCheckpointer>([this](const std::function<void()>& pass) {
        std::lock_guard<std::mutex> file(m_write);
        pass();
    });
    if (m_checkpointer->start(path)) {
        m_checkpointer->watch(m_db);
    } else {
        m_checkpointer.reset(); // the commits checkpoint, as SQLite does by itself
    }
    return true;
}

bool SqliteRankStore::exec(const char* sql) {
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

SqliteRankStore::StmtPtr SqliteRankStore::prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    // A failed prepare leaves raw null: the pointer then holds nothing.
    sqlite3_prepare_v2(m_db, sql, -1, &raw, nullptr);
    return StmtPtr(raw, sqlite3_finalize);
}

bool SqliteRankStore::prepareAll() {
    auto prep = [this](StmtPtr& s, const char* sql) {
        s = prepare(sql);
        return s != nullptr;
    };
    return prep(m_findDevice, "SELECT user_id FROM players WHERE game_id = ?1 AND device_id = ?2") &&
           prep(m_insertPlayer, "INSERT INTO players(game_id, device_id, name) VALUES(?1, ?2, ?3)") &&
           prep(m_rename, "UPDATE players SET name = ?2 WHERE user_id = ?1 AND game_id = ?3") &&
           prep(m_insertTable, "INSERT INTO score_tables(table_key, higher_better) VALUES(?1, ?2)") &&
           prep(m_upsertScore, "INSERT INTO scores(table_key, user_id, value) VALUES(?1, ?2, ?3) "
                               "ON CONFLICT(table_key, user_id) DO UPDATE SET value = excluded.value") &&
           prep(m_begin, "BEGIN IMMEDIATE") && prep(m_commit, "COMMIT") && prep(m_rollback, "ROLLBACK");
}

// Makes a prepared statement ready for new values: SQLite refuses to bind to one that is still
// running, so the reset comes first. It happens at the next use and not after the last one, so a
// SELECT that stops on a row has to be reset by its caller, as in registerDevice().
sqlite3_stmt* SqliteRankStore::stmt(StmtPtr& s) {
    sqlite3_reset(s.get());
    sqlite3_clear_bindings(s.get());
    return s.get();
}

// A plain INSERT, so a key already in the file fails on the primary key. Callers run it inside
// their transaction and only for a table that m_tables does not have.
bool SqliteRankStore::insertTable(const std::string& key, bool higherBetter) {
    sqlite3_stmt* t = stmt(m_insertTable);
    bindText(t, 1, key);
    sqlite3_bind_int(t, 2, higherBetter ? 1 : 0);
    return sqlite3_step(t) == SQLITE_DONE;
}

// Tables are read before scores because the sort key of a value depends on the table's
// higherBetter. Sort keys are built so that a smaller one is better in either kind of table.
bool SqliteRankStore::loadIndexes() {
    StmtPtr tables = prepare("SELECT table_key, higher_better FROM score_tables");
    StmtPtr names = prepare("SELECT user_id, game_id, device_id, name FROM players");
    if (!tables || !names) {
        return false;
    }
    sqlite3_stmt* namesRaw = names.get();
    while (sqlite3_step(namesRaw) == SQLITE_ROW) {
        int32_t uid = sqlite3_column_int(namesRaw, 0);
        // player() uses the id as a vector index, so a row with zero or a negative id must not
        // reach it.
        if (uid <= 0) {
            continue;
        }
        Player& p = player(uid);
        p.gameId = sqlite3_column_int(namesRaw, 1);
        p.device = columnText(namesRaw, 2);
        p.name = columnText(namesRaw, 3);
    }
    while (sqlite3_step(tables.get()) == SQLITE_ROW) {
        const std::string key = columnText(tables.get(), 0);
        m_tables[key].higherBetter = sqlite3_column_int(tables.get(), 1) != 0;
        ++m_tablesOfGame[gameOfTableKey(key)];
    }
    StmtPtr scores = prepare("SELECT user_id, value FROM scores WHERE table_key = ?1");
    if (!scores) {
        return false;
    }
    sqlite3_stmt* raw = scores.get();
    for (auto& [key, table] : m_tables) {
        sqlite3_reset(raw);
        bindText(raw, 1, key);
        std::vector<IndexEntry> entries;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            int32_t uid = sqlite3_column_int(raw, 0);
            int32_t value = sqlite3_column_int(raw, 1);
            table.setKey(uid, sortKey(table.higherBetter, value));
            entries.push_back({sortKey(table.higherBetter, value), uid});
        }
        // Stopping on anything but SQLITE_DONE means that only part of the scores was read;
        // opening fails then, so that no short ranking is served.
        if (rc != SQLITE_DONE) {
            return false;
        }
        table.order.assign(std::move(entries));
    }
    return true;
}

// Works on two connections of its own and none of the store's members, so it can copy a file that
// a running service has open. The copy is made under a temporary name and renamed at the end, so
// `to` never shows a half-written file. `error` must not be null here, unlike in init().
bool SqliteRankStore::backup(const std::string& path, const std::string& to, std::string* error) {
    // Closes the handle on every early return. Where the code closes copy.db by hand it also sets
    // it to null, or the destructor would close it a second time.
    struct Db {
        sqlite3* db = nullptr;
        ~Db() {
            if (db) {
                sqlite3_close(db);
            }
        }
    } from, copy;
    // Never created: a wrong path is an error, not an empty copy. (Read-write only so that it
    // may join the running service's WAL; nothing is written.)
    if (sqlite3_open_v2(path.c_str(), &from.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *error = "cannot open " + path + ": " + (from.db ? sqlite3_errmsg(from.db) : "out of memory");
        return false;
    }
    sqlite3_busy_timeout(from.db, kBusyTimeoutMs);
    // Opening does not read the file, so this query is what tells a ranking store from some other
    // file. A store without tables passes: no rows is still SQLITE_OK.
    if (sqlite3_exec(from.db, "SELECT 1 FROM score_tables LIMIT 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = path + " is not a ranking store: " + sqlite3_errmsg(from.db);
        return false;
    }
    // The temporary file sits beside the target, so the rename stays within one file system. With
    // `to` = "rank.bak" and process 71 it is "rank.bak.part-71"; a leftover of that name is
    // removed first.
    const std::string part = to + ".part-" + std::to_string(::getpid());
    std::remove(part.c_str());
    if (sqlite3_open_v2(part.c_str(), &copy.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        *error = "cannot create " + part + ": " + (copy.db ? sqlite3_errmsg(copy.db) : "out of memory");
        return false;
    }
    sqlite3_busy_timeout(copy.db, kBusyTimeoutMs);
    // All pages in one step: one read transaction on the source, so the copy is one moment of it
    // while the service goes on writing to its WAL.
    sqlite3_backup* b = sqlite3_backup_init(copy.db, "main", from.db, "main");
    int rc = b ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
    // finish() is called whatever the step returned, since it frees the backup and ends its read
    // of the source. When init gave null there is nothing to finish, and the reason is on the
    // destination connection.
    int finish = b ? sqlite3_backup_finish(b) : sqlite3_errcode(copy.db);
    if (rc != SQLITE_DONE || finish != SQLITE_OK) {
        *error = "backup of " + path + " failed: " + sqlite3_errmsg(copy.db);
        sqlite3_close(copy.db);
        copy.db = nullptr;
        std::remove(part.c_str());
        return false;
    }
    // The copy keeps the source's WAL mode in its header; fold its own journal into the file
    // so that a single file is what gets renamed.
    bool ok = sqlite3_exec(copy.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The connection must be closed before the rename, so that SQLite is done with the file under
    // its old name.
    sqlite3_close(copy.db);
    copy.db = nullptr;
    if (!ok || std::rename(part.c_str(), to.c_str()) != 0) {
        *error = "cannot put the copy at " + to;
        std::remove(part.c_str());
        return false;
    }
    return true;
}

std::string SqliteRankStore::describe() const {
    return "sqlite:" + m_path;
}

// Returns the id this device already has in the game, or makes a player with an empty name; 0
// means failure. m_write is held from the lookup to the commit, so two threads registering the
// same device cannot both miss it and insert it twice.
int32_t SqliteRankStore::registerDevice(int32_t gameId, const std::string& device) {
    std::lock_guard<std::mutex> file(m_write);
    sqlite3_stmt* find = stmt(m_findDevice);
    sqlite3_bind_int(find, 1, gameId);
    bindText(find, 2, device);
    int rc = sqlite3_step(find);
    if (rc == SQLITE_ROW) {
        const int32_t id = sqlite3_column_int(find, 0);
        // A statement left on its row keeps its read of the file open, and while it is open the
        // log cannot start over: it would grow by every write from then on.
        sqlite3_reset(find);
        return id;
    }
    if (rc != SQLITE_DONE) {
        return 0;
    }
    // From here every early return rolls back through tx. The id is checked before the commit, so
    // a player whose id does not fit in 32 bits never stays in the file.
    Transaction tx(m_begin.get(), m_commit.get(), m_rollback.get());
    sqlite3_stmt* ins = stmt(m_insertPlayer);
    sqlite3_bind_int(ins, 1, gameId);
    bindText(ins, 2, device);
    bindText(ins, 3, "");
    if (!tx.open() || sqlite3_step(ins) != SQLITE_DONE) {
        return 0;
    }
    sqlite3_int64 id = sqlite3_last_insert_rowid(m_db);
    // Ids travel as signed 32-bit values; a file that ran out of them refuses new players.
    if (id <= 0 || id > INT32_MAX || !tx.commit()) {
        return 0;
    }
    // The index learns of the player only after the commit, so checkOwner() cannot accept an id
    // that the file might still lose.
    std::unique_lock<BriefSharedMutex> lock(m_mutex);
    Player& p = player(static_cast<int32_t>(id));
    p.gameId = gameId;
    p.device = device;
    p.name.clear();
    return static_cast<int32_t>(id);
}

// Answered from memory alone. m_players has a slot for every number up to the highest id, used or
// not; the test against 0 refuses a slot without a game even when the caller passes game 0.
StoreStatus SqliteRankStore::checkOwner(int32_t gameId, int32_t userId, const std::string& device) {
    std::shared_lock<BriefSharedMutex> lock(m_mutex);
    if (userId <= 0 || static_cast<size_t>(userId) >= m_players.size()) {
        return StoreStatus::NotOwner;
    }
    const Player& p = m_players[static_cast<size_t>(userId)];
    return p.gameId != 0 && p.gameId == gameId && p.device == device ? StoreStatus::Ok
                                                                     : StoreStatus::NotOwner;
}

StoreStatus SqliteRankStore::rename(int32_t gameId, int32_t userId, const std::string& name) {
    std::lock_guard<std::mutex> file(m_write);
    sqlite3_stmt* s = stmt(m_rename);
    sqlite3_bind_int(s, 1, userId);
    bindText(s, 2, name);
    sqlite3_bind_int(s, 3, gameId);
    if (sqlite3_step(s) != SQLITE_DONE) {
        return StoreStatus::Failed;
    }
    // The game id is part of the WHERE clause, so an unknown player and a player of another game
    // both change no row. Setting the same name again still counts as one change and gives Ok.
    if (sqlite3_changes(m_db) != 1) {
        return StoreStatus::NotOwner;
    }
    std::unique_lock<BriefSharedMutex> lock(m_mutex);
    player(userId).name = name;
    return StoreStatus::Ok;
}

// Answers an upload from the index under a shared lock, or returns nullopt when the writer must
// decide. A best read here can only have been replaced by a better one since, so "not better"
// stays true even if another thread writes right after.
std::optional<StoreStatus> SqliteRankStore::submitWithoutWrite(const std::string& key, bool higherBetter,
                                                                int32_t userId, int32_t value) {
    std::shared_lock<BriefSharedMutex> shared(m_mutex);
    auto found = m_tables.find(key);
    if (found == m_tables.end()) {
        return std::nullopt; // a new table: its cap and budget are the writer's to check
    }
    if (found->second.higherBetter != higherBetter) {
        return StoreStatus::OrderMismatch;
    }
    const int64_t stored = found->second.key(userId);
    if (stored != kNoValue && sortKey(higherBetter, value) >= stored) {
        return StoreStatus::Ok; // not better: the stored best stays
    }
    return std::nullopt;
}

// Uploads that need the file are committed in groups. The first thread to find no commit running
// takes all those waiting and writes them in one transaction; uploads arriving meanwhile queue up
// for the next. If B, C and D arrive while A commits, whichever of them goes on first commits all
// three and the others wake with their results set.
StoreStatus SqliteRankStore::submit(const std::string& key, bool higherBetter, int32_t userId, int32_t value,
                                    TableGate* gate) {
    // Most uploads do not beat the stored best: answer those without taking the file.
    if (std::optional<StoreStatus> known = submitWithoutWrite(key, higherBetter, userId, value)) {
        return *known;
    }
    // This thread already holds m_write, so joining a group would make it wait for itself. An Ok
    // given here is provisional: the score is in the file only if endWrites() returns true.
    if (m_laneThread.load() == std::this_thread::get_id()) {
        return decide(m_lane, key, higherBetter, userId, value, gate); // written at endWrites()
    }
    // w lives on this thread's stack while m_waiting and the group point to it. That holds because
    // the function does not return before done is set, which happens under m_groupMutex after the
    // last use of the pointer.
    PendingWrite w{key, higherBetter, userId, value, gate};
    std::unique_lock<std::mutex> lock(m_groupMutex);
    m_waiting.push_back(&w);
    while (!w.done) {
        if (m_committing) {
            m_groupDone.wait(lock);
            continue;
        }
        // No commit is running: this upload commits every one waiting, its own among them.
        m_committing = true;
        std::vector<PendingWrite*> group;
        group.swap(m_waiting);
        // The queue is unlocked during the commit so that other uploads can join it; that is how
        // the next group forms.
        lock.unlock();
        commitGroup(group);
        lock.lock();
        for (PendingWrite* p : group) {
            p->done = true;
        }
        m_committing = false;
        m_groupDone.notify_all();
    }
    return w.result;
}

// Uploads already taken into a running commit are not counted, only those still queued behind it.
size_t SqliteRankStore::writesWaiting() {
    std::lock_guard<std::mutex> lock(m_groupMutex);
    return m_waiting.size();
}

// When a group fails it has been rolled back and its budget returned, so each upload can be
// decided again from the start in its own transaction. A group of one is not tried twice.
void SqliteRankStore::commitGroup(const std::vector<PendingWrite*>& group) {
    std::lock_guard<std::mutex> file(m_write);
    if (tryCommitGroup(group)) {
        return;
    }
    // One upload's failure must not fail the others: each on its own now.
    for (PendingWrite* w : group) {
        if (group.size() == 1 || !tryCommitGroup({w})) {
            w->result = StoreStatus::Failed;
        }
    }
}

// All uploads are decided before the file is touched, each seeing the earlier ones through g. A
// refused upload adds no change, so it keeps its own status and does not fail the group.
bool SqliteRankStore::tryCommitGroup(const std::vector<PendingWrite*>& group) {
    Group g;
    for (PendingWrite* w : group) {
        w->result = decide(g, w->key, w->higherBetter, w->userId, w->value, w->gate);
    }
    return writeGroup(g);
}

// Holds m_write until endWrites(), which the same thread must call. In between this thread may use
// submit() and the readers, but not registerDevice(), rename() or bulkLoad(), which lock m_write
// themselves. Readers see none of the collected uploads until endWrites() has committed them.
void SqliteRankStore::beginWrites() {
    m_write.lock();
    m_lane = Group{};
    m_laneThread.store(std::this_thread::get_id());
}

// False means that the whole lane was rolled back, including uploads that submit() had answered
// with Ok. Gates passed to those uploads must live until this returns, since writeGroup() calls
// them.
bool SqliteRankStore::endWrites() {
    const bool ok = writeGroup(m_lane);
    m_lane = Group{};
    // Cleared before the unlock: afterwards another thread may already be in beginWrites(), and
    // this store would wipe out its id. The empty id equals that of no running thread.
    m_laneThread.store(std::thread::id());
    m_write.unlock();
    return ok;
}

// Judges one upload against the stored scores plus what the group has already accepted, and
// records a change if it counts. The caller holds m_write; every change to m_tables after open()
// is made under that lock, so reading it here without m_mutex is sound.
StoreStatus SqliteRankStore::decide(Group& g, const std::string& key, bool higherBetter, int32_t userId,
                                    int32_t value, TableGate* gate) {
    auto found = m_tables.find(key);
    auto made = g.madeHere.find(key);
    std::optional<bool> order;
    if (found != m_tables.end()) {
        order = found->second.higherBetter;
    } else if (made != g.madeHere.end()) {
        order = made->second;
    }
    if (order && *order != higherBetter) {
        return StoreStatus::OrderMismatch;
    }
    const int32_t newKey = sortKey(higherBetter, value);
    auto here = g.keyHere.find({key, userId});
    // The group's own value goes before the stored one. If a user has 60 stored and the group
    // brings sort keys 50, 55 and 40, the changes are 60 to 50 and 50 to 40, and 55 is answered Ok
    // without a write.
    const int64_t oldKey = here != g.keyHere.end()   ? here->second
                           : found != m_tables.end() ? found->second.key(userId)
                                                     : kNoValue;
    if (oldKey != kNoValue && newKey >= oldKey) {
        return StoreStatus::Ok; // not better: the stored best stays
    }
    // A new table passes the cap and the budget here, with every other writer held off.
    const bool newTable = !order;
    const int32_t game = gameOfTableKey(key);
    bool took = false;
    if (newTable && gate) {
        const int64_t cap = gate->maxTables();
        auto have = m_tablesOfGame.find(game);
        // Tables made earlier in this group are not in m_tablesOfGame yet, so they are added: with
        // a cap of 10, 9 stored and 1 made here, the next is refused. A cap of 0 or less means no
        // limit. The cap comes before take(), so a refusal for it costs no budget.
        if (cap > 0 && (have == m_tablesOfGame.end() ? 0 : have->second) + g.madeOfGame[game] >= cap) {
            return StoreStatus::TooManyTables;
        }
        if (!gate->take()) {
            return StoreStatus::NoBudget;
        }
        took = true;
    }
    // Only the first change of a new table has newTable set, because madeHere knows the table from
    // then on; a second INSERT of the same key would fail the whole group.
    g.changes.push_back({key, higherBetter, userId, value, oldKey, newKey, newTable, gate, took});
    if (newTable) {
        g.madeHere[key] = higherBetter;
        ++g.madeOfGame[game];
    }
    g.keyHere[{key, userId}] = newKey;
    return StoreStatus::Ok;
}

// Writes the group's changes in one transaction, then brings the indexes up to date; the caller
// holds m_write. The transaction ends in its own block before m_mutex is taken, so readers are not
// held up by the commit. An empty group succeeds without opening one.
bool SqliteRankStore::writeGroup(Group& g) {
    if (g.changes.empty()) {
        return true;
    }
    bool ok = true;
    {
        Transaction tx(m_begin.get(), m_commit.get(), m_rollback.get());
        ok = tx.open();
        for (size_t i = 0; ok && i < g.changes.size(); ++i) {
            const Change& c = g.changes[i];
            if (c.newTable && !insertTable(c.key, c.higherBetter)) {
                ok = false;
                break;
            }
            sqlite3_stmt* s = stmt(m_upsertScore);
            bindText(s, 1, c.key);
            sqlite3_bind_int(s, 2, c.userId);
            sqlite3_bind_int(s, 3, c.value);
            ok = sqlite3_step(s) == SQLITE_DONE;
        }
        ok = ok && tx.commit(); // else rolled back as tx goes
    }
    if (!ok) {
        // No table was made, so each unit of budget taken in decide() goes back to the gate it
        // came from.
        for (const Change& c : g.changes) {
            if (c.took) {
                c.gate->giveBack();
            }
        }
        return false;
    }
    {
        // The file has them; now the indexes follow, in the group's order.
        std::unique_lock<BriefSharedMutex> lock(m_mutex);
        for (const Change& c : g.changes) {
            Table& table = m_tables[c.key];
            table.higherBetter = c.higherBetter;
            // The old entry is found by its exact key and user, so it must be erased before the
            // new one goes in, or the user would stand in the ranking twice. Two changes of one
            // user work because the second one's oldKey is the first one's newKey.
            if (c.oldKey != kNoValue) {
                table.order.erase({static_cast<int32_t>(c.oldKey), c.userId});
            }
            table.order.insert({c.newKey, c.userId});
            table.setKey(c.userId, c.newKey);
            if (c.newTable) {
                ++m_tablesOfGame[gameOfTableKey(c.key)];
            }
        }
    }
    // Gates hear of new tables only after the commit and the index update, with m_mutex released
    // again but m_write still held.
    for (const Change& c : g.changes) {
        if (c.newTable && c.gate) {
            c.gate->created(c.key);
        }
    }
    return true;
}

// The caller must hold m_mutex for as long as it uses the reference, since player() may move the
// whole vector when it grows.
const std::string& SqliteRankStore::nameOf(int32_t userId) const {
    static const std::string kNone;
    return userId > 0 && static_cast<size_t>(userId) < m_players.size()
               ? m_players[static_cast<size_t>(userId)].name
               : kNone;
}

// Grows m_players so that the id is a valid index: id 7 on an empty vector gives size 8, with the
// other slots blank. The id must be positive, and once the store is in use m_mutex must be held
// exclusively. References taken earlier may be invalid afterwards.
SqliteRankStore::Player& SqliteRankStore::player(int32_t userId) {
    if (static_cast<size_t>(userId) >= m_players.size()) {
        m_players.resize(static_cast<size_t>(userId) + 1);
    }
    return m_players[static_cast<size_t>(userId)];
}

// Appends the top rows and the rows around the user, both chosen by pickRankWindow(). An unknown
// table adds no rows and still counts as success; a user without a score is passed on as index -1.
bool SqliteRankStore::around(int32_t /*gameId*/, const std::string& key, int32_t userId,
                             std::vector<RankRow>& rows) {
    std::shared_lock<BriefSharedMutex> lock(m_mutex);
    auto found = m_tables.find(key);
    if (found == m_tables.end()) {
        return true;
    }
    const Table& table = found->second;
    int64_t myIndex = -1;
    if (int64_t myKey = table.key(userId); myKey != kNoValue) {
        myIndex = static_cast<int64_t>(table.order.countLess({static_cast<int32_t>(myKey), userId}));
    }
    RankWindow w = pickRankWindow(static_cast<int64_t>(table.order.size()), myIndex);
    std::vector<IndexEntry> picked;
    picked.reserve(kMaxRankRows);
    table.order.range(0, static_cast<size_t>(w.headEnd), picked);
    table.order.range(static_cast<size_t>(w.aroundBegin), static_cast<size_t>(w.aroundEnd), picked);
    // The rows' players are far apart in memory: ask for all of them before reading any.
    for (const IndexEntry& e : picked) {
        if (e.userId > 0 && static_cast<size_t>(e.userId) < m_players.size()) {
            __builtin_prefetch(&m_players[static_cast<size_t>(e.userId)].name); // a record spans two lines
        }
    }
    std::vector<rankrules::PlacedValue> placed(picked.size());
    for (size_t k = 0; k < picked.size(); ++k) {
        // Turns an index in picked back into a place in the whole order. With headEnd 3 and
        // aroundBegin 10, k = 2 is place 2 and k = 4 is place 11.
        placed[k].place =
            static_cast<int64_t>(k < static_cast<size_t>(w.headEnd) ? k : w.aroundBegin + (k - w.headEnd));
        placed[k].value = valueOf(table.higherBetter, picked[k].key);
    }
    // Everything before the first entry of a value is strictly better.
    const std::vector<int32_t> positions = rankrules::competitionPositions(
        placed, [&](size_t k) { return 1 + table.order.countLess({picked[k].key, INT32_MIN}); });
    for (size_t k = 0; k < picked.size(); ++k) {
        RankRow row;
        row.userId = picked[k].userId;
        row.score = placed[k].value;
        row.position = positions[k];
        row.name = nameOf(picked[k].userId);
        rows.push_back(std::move(row));
    }
    return true;
}

// Adds new players with their scores to one table, all or nothing. A device the game already has,
// or one listed twice, breaks the UNIQUE rule and undoes the whole load. `ids` is appended to only
// after the commit, in the order of `players`. No gate is asked, so neither cap nor budget
// applies.
bool SqliteRankStore::bulkLoad(int32_t gameId, const std::string& key, bool higherBetter,
                               const std::vector<BulkPlayer>& players, std::vector<int32_t>& ids) {
    std::lock_guard<std::mutex> file(m_write);
    auto found = m_tables.find(key);
    if (found != m_tables.end() && found->second.higherBetter != higherBetter) {
        return false;
    }
    Transaction tx(m_begin.get(), m_commit.get(), m_rollback.get());
    if (!tx.open()) {
        return false;
    }
    if (found == m_tables.end() && !insertTable(key, higherBetter)) {
        return false;
    }
    std::vector<std::pair<int32_t, int32_t>> loaded;
    loaded.reserve(players.size());
    for (const BulkPlayer& p : players) {
        sqlite3_stmt* ins = stmt(m_insertPlayer);
        sqlite3_bind_int(ins, 1, gameId);
        bindText(ins, 2, p.device);
        bindText(ins, 3, p.name);
        if (sqlite3_step(ins) != SQLITE_DONE) {
            return false;
        }
        sqlite3_int64 id = sqlite3_last_insert_rowid(m_db);
        if (id <= 0 || id > INT32_MAX) {
            return false;
        }
        sqlite3_stmt* s = stmt(m_upsertScore);
        bindText(s, 1, key);
        sqlite3_bind_int64(s, 2, id);
        sqlite3_bind_int(s, 3, p.value);
        if (sqlite3_step(s) != SQLITE_DONE) {
            return false;
        }
        loaded.emplace_back(static_cast<int32_t>(id), p.value);
    }
    if (!tx.commit()) {
        return false;
    }
    std::unique_lock<BriefSharedMutex> lock(m_mutex);
    // `found` was looked up before the load and still holds, because m_write kept other writers
    // out. It has to be tested before m_tables[key] below creates the entry.
    if (found == m_tables.end()) {
        ++m_tablesOfGame[gameOfTableKey(key)];
    }
    Table& table = m_tables[key];
    table.higherBetter = higherBetter;
    // The ids are new, so no old entry has to be erased. The order is rebuilt once from old and
    // new entries together instead of being changed for each player.
    std::vector<IndexEntry> entries = table.order.entries();
    entries.reserve(entries.size() + loaded.size());
    for (size_t i = 0; i < loaded.size(); ++i) {
        auto [id, value] = loaded[i];
        table.setKey(id, sortKey(higherBetter, value));
        Player& p = player(id);
        p.gameId = gameId;
        p.device = players[i].device;
        p.name = players[i].name;
        entries.push_back({sortKey(higherBetter, value), id});
        ids.push_back(id);
    }
    table.order.assign(std::move(entries));
    return true;
}

// Compares the score indexes with the file while both locks keep them still, so uploads and
// readers wait until it is done.
bool SqliteRankStore::indexMatchesFile() {
    std::lock_guard<std::mutex> file(m_write);
    std::unique_lock<BriefSharedMutex> lock(m_mutex);
    StmtPtr all = prepare("SELECT t.table_key, t.higher_better, s.user_id, s.value FROM score_tables t "
                          "JOIN scores s ON s.table_key = t.table_key");
    if (!all) {
        return false;
    }
    sqlite3_stmt* raw = all.get();
    std::unordered_map<std::string, std::vector<IndexEntry>> fromFile;
    while (sqlite3_step(raw) == SQLITE_ROW) {
        bool higher = sqlite3_column_int(raw, 1) != 0;
        fromFile[columnText(raw, 0)].push_back(
            {sortKey(higher, sqlite3_column_int(raw, 3)), sqlite3_column_int(raw, 2)});
    }
    size_t nonEmpty = 0;
    for (const auto& [key, table] : m_tables) {
        // The join gives no rows for a table without scores, so empty tables are left out on this
        // side too.
        if (table.order.size() == 0) {
            continue;
        }
        ++nonEmpty;
        auto it = fromFile.find(key);
        if (it == fromFile.end()) {
            return false;
        }
        std::vector<IndexEntry> expected = it->second;
        // The file's rows are not in ranking order, while entries() is, so they are sorted before
        // the comparison.
        std::sort(expected.begin(), expected.end());
        if (expected != table.order.entries()) {
            return false;
        }
        const size_t withValue = table.keyOf.size();
        for (const IndexEntry& e : expected) {
            if (table.key(e.userId) != e.key) {
                return false;
            }
        }
        // The loop above proves that every user in the file has the right key; equal sizes prove
        // that keyOf has no user beyond those.
        if (withValue != expected.size()) {
            return false;
        }
    }
    // Each non-empty index table was found in the file, so equal counts mean that the file has no
    // table which the index lacks.
    return nonEmpty == fromFile.size();
}

// Equal scores share a position, and 0 means no table or no score. Counting entries below {key,
// INT32_MIN} leaves out every tie: with sort keys 10, 20, 20, 30 both 20s get 1 + 1 = 2 and the 30
// gets 1 + 3 = 4.
int32_t SqliteRankStore::positionOf(const std::string& key, int32_t userId) {
    std::shared_lock<BriefSharedMutex> lock(m_mutex);
    auto found = m_tables.find(key);
    if (found == m_tables.end()) {
        return 0;
    }
    int64_t stored = found->second.key(userId);
    if (stored == kNoValue) {
        return 0;
    }
    return static_cast<int32_t>(1 + found->second.order.countLess({static_cast<int32_t>(stored), INT32_MIN}));
}

} // namespace rankd
