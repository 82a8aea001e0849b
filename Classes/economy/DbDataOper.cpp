#include "DbDataOper.h"

#include "FileUtils.h"
#include "Log.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// Errors name this file and the line, as every database failure of the game does.
#define DB_ERR(format) logPrint(format, __FILE__, __LINE__)

namespace {

constexpr int kAchievementColumns = 10;

const char* const kColumnNames[kAchievementColumns] = {
    "KeyId",           "GameCount",         "EliminateStarCount", "UsedDisColorCount",
    "UsedHammerCount", "UsedReArrangCount", "UsedLucky",          "UsedBack",
    "GainedCoin",      "SpendedCoin",
};

// One open database file, closed on every way out of the operation.
class DbConnection {
public:
    DbConnection() = default;
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;
    ~DbConnection() { close(); }

    // Closes now so that a failed close fails the operation; the destructor then has nothing to do.
    bool close() {
        sqlite3* db = m_db;
        m_db = nullptr;
        if (db && sqlite3_close(db) != SQLITE_OK) {
            DB_ERR("sqlite3_close err, %s, %d");
            sqlite3_close_v2(db); // released once whatever still holds it is gone
            return false;
        }
        return true;
    }

    bool open(const std::string& path) {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) {
            DB_ERR("sqlite3_open err %s, %d");
            logPrint("sqlite3: %s (%s)", m_db ? sqlite3_errmsg(m_db) : "out of memory", path.c_str());
            return false;
        }
        return true;
    }

    [[nodiscard]] sqlite3* get() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// A get-table result, freed on every way out.
struct TableResult {
    char** cells = nullptr;
    int rows = 0;
    int columns = 0;
    TableResult() = default;
    TableResult(const TableResult&) = delete;
    TableResult& operator=(const TableResult&) = delete;
    ~TableResult() {
        if (cells) {
            sqlite3_free_table(cells);
        }
    }
    // Data row r, column c; the first row of cells holds the column names.
    [[nodiscard]] const char* at(int r, int c) const { return cells[(r + 1) * columns + c]; }
};

// Formats one statement into a zeroed 512-byte buffer, at most 511 characters; a statement that
// would not fit is refused rather than run cut short.
bool formatSql(char (&sql)[kSqlBufferSize], const char* format, ...) __attribute__((format(printf, 2, 3)));
bool formatSql(char (&sql)[kSqlBufferSize], const char* format, ...) {
    std::memset(sql, 0, sizeof sql);
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(sql, sizeof sql - 1, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof sql - 1) {
        logPrint("sql statement too long, not run: %.64s...", sql);
        return false;
    }
    return true;
}

// Table names go into statements as identifiers, which cannot be bound; only plain names pass.
bool isPlainIdentifier(const char* name) {
    if (!name || !*name || std::strlen(name) > 64 || std::isdigit(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    return std::all_of(name, name + std::strlen(name),
                       [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; });
}

bool checkTableName(const char* table) {
    if (!isPlainIdentifier(table)) {
        logPrint("db: refused table name \"%s\"", table ? table : "(null)");
        return false;
    }
    return true;
}

// Logs and frees the message sqlite3 handed back with a failed statement.
void logSqliteMessage(char* err) {
    logPrint("sqlite3: %s", err ? err : "");
    sqlite3_free(err);
}

// A plain decimal conversion: a missing or non-numeric cell is 0.
int cellInt(const char* cell) {
    if (!cell) {
        return 0;
    }
    long long v = std::strtoll(cell, nullptr, 10);
    v = std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return static_cast<int>(v);
}

int addClamped(int value, int64_t delta) {
    int64_t sum = static_cast<int64_t>(value) + delta;
    sum = std::clamp<int64_t>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return static_cast<int>(sum);
}

} // namespace

std::string GetDbFilePath() {
    return FileUtils::getInstance()->getWritablePath() + kDbFileName;
}

CAchievement* CAchievement::m_pInstance = nullptr;

CAchievement* CAchievement::GetInstance() {
    if (!m_pInstance) {
        m_pInstance = new CAchievement();
        m_pInstance->LoadDataFromDb();
    }
    return m_pInstance;
}

void CAchievement::DestroyInstanceForTests() {
    delete m_pInstance;
    m_pInstance = nullptr;
}

void CAchievement::AddGainedCoin(int coin) {
    m_iGainedCoin = addClamped(m_iGainedCoin, coin);
    m_unsavedGained += coin;
}

void CAchievement::AddSpendedCoin(int coin) {
    m_iSpendedCoin = addClamped(m_iSpendedCoin, coin);
    m_unsavedSpended += coin;
}

bool CAchievement::CreateTableNonExist(const char* table, sqlite3* db) {
    char sql[kSqlBufferSize];
    if (!formatSql(sql, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='%s'", table)) {
        return false;
    }
    TableResult result;
    char* err = nullptr;
    if (sqlite3_get_table(db, sql, &result.cells, &result.rows, &result.columns, &err) != SQLITE_OK) {
        DB_ERR("sqlite3_get_table err, %s, %d");
        logSqliteMessage(err);
        return false;
    }
    if (result.rows > 0 && result.columns > 0 && cellInt(result.at(0, 0)) >= 1) {
        return true;
    }
    const char* const* c = kColumnNames;
    if (!formatSql(sql,
                   "CREATE TABLE `%s` (`%s` INTEGER, `%s` INTEGER,`%s` INTEGER, `%s` INTEGER, `%s` INTEGER, "
                   "`%s` INTEGER, `%s` INTEGER,`%s` INTEGER, `%s` INTEGER, `%s` INTEGER,PRIMARY KEY(KeyId));",
                   table, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9])) {
        return false;
    }
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        DB_ERR("sqlite3_exec err %s, %d");
        logSqliteMessage(err);
        return false;
    }
    return true;
}

bool CAchievement::LoadDataFromTable(const char* table) {
    if (!checkTableName(table)) {
        return false;
    }
    DbConnection db;
    if (!db.open(GetDbFilePath()) || !CreateTableNonExist(table, db.get())) {
        return false;
    }
    char sql[kSqlBufferSize];
    if (!formatSql(sql, "select * from %s ", table)) {
        return false;
    }
    TableResult result;
    char* err = nullptr;
    if (sqlite3_get_table(db.get(), sql, &result.cells, &result.rows, &result.columns, &err) != SQLITE_OK) {
        DB_ERR("sqlite3_get_table err %s, %d");
        logSqliteMessage(err);
        return false;
    }
    if (result.rows > 0 && result.columns < kAchievementColumns) {
        logPrint("db: table %s has %d columns, %d expected", table, result.columns, kAchievementColumns);
        return false;
    }
    bool sound = true;
    for (int r = 0; r < result.rows; ++r) {
        int iKey = cellInt(result.at(r, 0));
        if (iKey != m_iKey) {
            // Only the row with the record's own key belongs to it; another row is reported and left.
            logPrint("Assert failed: %s", "iKey == m_iKey");
            logPrint("db: row with key %d in %s ignored, %s, %d", iKey, table, __FILE__, __LINE__);
            sound = false;
            continue;
        }
        // Gold that no save has written yet is added on top of what the file holds.
        m_iGameCount = cellInt(result.at(r, 1));
        m_iEliminateStarCount = cellInt(result.at(r, 2));
        m_iUsedDisColorCount = cellInt(result.at(r, 3));
        m_iUsedHammerCount = cellInt(result.at(r, 4));
        m_iUsedReArrangCount = cellInt(result.at(r, 5));
        m_iUsedLucky = cellInt(result.at(r, 6));
        m_iUsedBack = cellInt(result.at(r, 7));
        m_iGainedCoin = addClamped(cellInt(result.at(r, 8)), m_unsavedGained);
        m_iSpendedCoin = addClamped(cellInt(result.at(r, 9)), m_unsavedSpended);
    }
    m_loadedOnce = true;
    return db.close() && sound;
}

bool CAchievement::SyscDataToTable(const char* table) {
    if (!checkTableName(table)) {
        return false;
    }
    // A record that never saw the file would overwrite what an earlier run stored there.
    if (!m_loadedOnce) {
        LoadDataFromTable(table);
        if (!m_loadedOnce) {
            return false;
        }
    }
    DbConnection db;
    if (!db.open(GetDbFilePath()) || !CreateTableNonExist(table, db.get())) {
        return false;
    }
    char sql[kSqlBufferSize];
    if (!formatSql(
            sql,
            "replace into %s (KeyId, GameCount, EliminateStarCount, UsedDisColorCount, UsedHammerCount, "
            "UsedReArrangCount, UsedLucky, UsedBack, GainedCoin, SpendedCoin) values "
            "\t\t\t\t\t\t\t\t\t (%d,%d,%d,%d,%d,%d,%d,%d,%d,%d)",
            table, m_iKey, m_iGameCount, m_iEliminateStarCount, m_iUsedDisColorCount, m_iUsedHammerCount,
            m_iUsedReArrangCount, m_iUsedLucky, m_iUsedBack, m_iGainedCoin, m_iSpendedCoin)) {
        return false;
    }
    char* err = nullptr;
    if (sqlite3_exec(db.get(), sql, nullptr, nullptr, &err) != SQLITE_OK) {
        DB_ERR("sqlite3_get_table err %s, %d");
        logSqliteMessage(err);
        return false;
    }
    m_unsavedGained = 0;
    m_unsavedSpended = 0;
    return db.close();
}
