/*
 * Opens its own sqlite connection to the test's database file for each call and closes it at the
 * end, so a test sees what was really saved and not what the economy objects hold in memory. A
 * statement that fails in dbExec fails the running test.
 */
#include "EconomyEnv.h"

#include <sqlite3.h>

std::vector<std::string> EconomyEnv::dbRows(const std::string& sql) const {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open(dbPath().c_str(), &db) == SQLITE_OK) {
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int n, char** cells, char**) {
                std::string row;
                for (int i = 0; i < n; ++i) {
                    // A NULL cell comes as a null pointer, which std::string must not be built
                    // from, so it becomes the word NULL: cells 10 and NULL give "10,NULL".
                    row += (i ? "," : "") + std::string(cells[i] ? cells[i] : "NULL");
                }
                static_cast<std::vector<std::string>*>(out)->push_back(row);
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close(db);
    return rows;
}

void EconomyEnv::dbExec(const std::string& sql) const {
    sqlite3* db = nullptr;
    if (sqlite3_open(dbPath().c_str(), &db) == SQLITE_OK) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (err ? err : "");
            sqlite3_free(err);
        }
    }
    sqlite3_close(db);
}
