/*
 * Decides which score entries are worth sending by comparing each with a row in a local SQLite
 * file, and updates those rows once the service has answered. plan() opens the database, looks up
 * each entry, and collects the points to send together with the row writes that would follow from
 * them. The plan keeps the database open, so recordAccepted() needs that same plan after the
 * exchange. A plan that is dropped leaves the rows unchanged, and a later record is compared with
 * the old values again.
 */
#include "NetBestValueCache.h"

#include "FileUtils.h"
#include "Log.h"
#include "RankRules.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace DBT_CLIENT_LIB;

namespace {

constexpr const char* kCreateTableSql =
    "CREATE TABLE `NetBestValue` (`HurdleKey` TEXT,`Prop` CHAR,'BestValue' INTEGER,PRIMARY KEY(HurdleKey));";
constexpr const char* kCountTableSql =
    "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='NetBestValue'";
// Values are bound, never spliced into the text: a table name or flag from the caller cannot
// change what the statement does.
constexpr const char* kSelectSql = "select * from NetBestValue where HurdleKey=?";
constexpr const char* kUpdateSql = "update NetBestValue set Prop=?, BestValue=? where HurdleKey=?";
constexpr const char* kInsertSql = "insert into NetBestValue (HurdleKey,Prop, BestValue) values (?, ?, ?)";

// Statements have to be finalized before their database closes, since sqlite3_close refuses while
// one is left. In this code each statement is a local of a method, while the handle belongs to the
// plan, which outlives it.
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Null for a null database as well as for SQL that does not compile, so callers have one pointer
// to test.
StmtPtr prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (!db || sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    return StmtPtr(s);
}

} // namespace

void NetBestValueCache::Upload::DbCloser::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

NetBestValueCache::Upload NetBestValueCache::plan(const _cmd_set_bestvalue& cmd) const {
    Upload upload;
    copyNetIdentity(upload.param, cmd.identity);

    const std::string path = FileUtils::getInstance()->getWritablePath() + kFileName;
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    sqlite3* raw = nullptr;
    const int openRc = sqlite3_open(path.c_str(), &raw);
    // SQLite can hand back a handle even when opening fails, and it still has to be closed, so the
    // plan owns it before the result is checked. After a failure the lookups below have no
    // statement: entries are sent, but no row write is planned.
    upload.m_db.reset(raw);
    if (openRc != SQLITE_OK) {
        logPrint("sqlite3_open err %s, %d", __FILE__, __LINE__);
        upload.m_db.reset();
    } else {
        bool create = !existed;
        if (existed) {
            StmtPtr count = prepare(upload.m_db.get(), kCountTableSql);
            create = !count || sqlite3_step(count.get()) != SQLITE_ROW || sqlite3_column_int(count.get(), 0) < 1;
        }
        if (create && sqlite3_exec(upload.m_db.get(), kCreateTableSql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            logPrint("sqlite3_exec err, %s, %d", __FILE__, __LINE__);
        }
    }

    StmtPtr select = prepare(upload.m_db.get(), kSelectSql);
    const int count = std::clamp(cmd.count, 0, NET_MAX_BEST_VALUES);
    for (int i = 0; i < count; ++i) {
        const _best_value& e = cmd.entries[i];
        const std::string table = netFieldText(e.tableName, sizeof(e.tableName));
        char key[64];
        std::snprintf(key, sizeof(key), "%d_%d_%s", e.category, e.hurdle, table.c_str());

        bool improves = true;
        bool readOk = false;
        if (select) {
            // A statement that has been stepped must be reset before it accepts a new binding.
            sqlite3_reset(select.get());
            sqlite3_bind_text(select.get(), 1, key, -1, SQLITE_TRANSIENT);
            const int rc = sqlite3_step(select.get());
            if (rc == SQLITE_ROW) {
                readOk = true;
                const unsigned char* propText = sqlite3_column_text(select.get(), 1);
                const char prop = propText ? static_cast<char>(propText[0]) : '\0';
                const int32_t best = sqlite3_column_int(select.get(), 2);
                // The stored row's flag decides, not the entry's: against a row with '1' and 1200,
                // a value of 1500 is sent and 1100 is not.
                improves = rankrules::isBetter(prop, e.value, best);
                if (improves) {
                    // The size is the index this entry gets when it is pushed below, which can
                    // differ from i: if entry 0 is skipped and entry 1 improves, the write holds 0
                    // and so matches the first code of the answer.
                    upload.m_writes.push_back({false, key, prop, e.value, upload.param.points.size()});
                }
            } else if (rc == SQLITE_DONE) {
                readOk = true;
                upload.m_writes.push_back({true, key, e.flag, e.value, upload.param.points.size()});
            }
        }
        if (!readOk) {
            logPrint("sqlite3_get_table err, %s, %d", __FILE__, __LINE__);
        }
        if (improves) {
            SPointPerTab tab;
            tab.value = e.value;
            char uploadKey[POINT_KEY_SIZE];
            std::snprintf(uploadKey, sizeof(uploadKey), "%d_%d_%d_%s", cmd.identity.gameId, e.category, e.hurdle,
                          table.c_str());
            CopyField(tab.key, POINT_KEY_SIZE, uploadKey);
            tab.flag = e.flag;
            upload.param.points.push_back(tab);
        }
    }
    return upload;
}

void NetBestValueCache::recordAccepted(const Upload& upload, const std::list<eErrCode>& codes) const {
    // One code per entry: only an entry the service took (code 0) is known to it.
    const std::vector<eErrCode> entryCodes(codes.begin(), codes.end());
    sqlite3* db = upload.m_db.get();
    StmtPtr update = prepare(db, kUpdateSql);
    StmtPtr insert = prepare(db, kInsertSql);
    for (const Upload::Write& w : upload.m_writes) {
        // An entry without a code counts as refused, so a short or empty list leaves its row alone
        // and the score can be sent again.
        if (w.entry >= entryCodes.size() || entryCodes[w.entry] != ERR_SUCCESS) {
            continue;
        }
        sqlite3_stmt* s = w.insert ? insert.get() : update.get();
        if (!s) {
            logPrint("sqlite3_exec err, %s, %d", __FILE__, __LINE__);
            continue;
        }
        sqlite3_reset(s);
        const char prop[2] = {w.prop, '\0'};
        if (w.insert) {
            sqlite3_bind_text(s, 1, w.key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, prop, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(s, 3, w.value);
        } else {
            sqlite3_bind_text(s, 1, prop, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(s, 2, w.value);
            sqlite3_bind_text(s, 3, w.key.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (sqlite3_step(s) != SQLITE_DONE) {
            logPrint("sqlite3_exec err, %s, %d", __FILE__, __LINE__);
        }
    }
}
