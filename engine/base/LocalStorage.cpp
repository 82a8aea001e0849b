/*
 * Reads and writes single text items in an SQLite file. Each call opens its own connection and
 * closes it on return, so nothing is shared between calls. The owning pointers release the
 * statement and the connection on every return path.
 */
#include "LocalStorage.h"

#include "Log.h"

#include <memory>
#include <sqlite3.h>

namespace {
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

DbPtr openDb(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails, and it must still be closed, so
    // ownership is taken before rc is checked.
    DbPtr db(raw);
    if (rc != SQLITE_OK) {
        return nullptr;
    }
    // Waits up to 200 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db.get(), 200);
    return db;
}
} // namespace

namespace localstorage {
std::optional<std::string> getItem(const std::string& dbPath, const std::string& key) {
    // Read-only without the create flag, so looking up an item never creates a missing file.
    DbPtr db = openDb(dbPath, SQLITE_OPEN_READONLY);
    if (!db) {
        return std::nullopt;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT value FROM data WHERE key=?", -1, &raw, nullptr) != SQLITE_OK) {
        return std::nullopt; // not our table layout, or not a database at all
    }
    // Declared after db and so destroyed before it: sqlite3_close refuses to close a connection
    // that still has unfinalized statements.
    StmtPtr stmt(raw);
    sqlite3_bind_text(stmt.get(), 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
    // A stored SQL NULL gives a null pointer and reads as no item.
    if (!text) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt.get(), 0)));
}

bool setItem(const std::string& dbPath, const std::string& key, const std::string& value) {
    DbPtr db = openDb(dbPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) {
        logPrint("localstorage: cannot open %s", dbPath.c_str());
        return false;
    }
    if (sqlite3_exec(db.get(), "CREATE TABLE IF NOT EXISTS data(key TEXT PRIMARY KEY, value TEXT)", nullptr,
                     nullptr, nullptr) != SQLITE_OK) {
        return false;
    }
    sqlite3_stmt* raw = nullptr;
    // REPLACE relies on key being the primary key: an existing row with that key is removed and
    // the new one inserted.
    if (sqlite3_prepare_v2(db.get(), "REPLACE INTO data(key, value) VALUES(?, ?)", -1, &raw, nullptr) !=
        SQLITE_OK) {
        return false;
    }
    StmtPtr stmt(raw);
    sqlite3_bind_text(stmt.get(), 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt.get(), 2, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    // The statement returns no rows, so SQLITE_DONE means that it ran to completion.
    return sqlite3_step(stmt.get()) == SQLITE_DONE;
}
} // namespace localstorage
