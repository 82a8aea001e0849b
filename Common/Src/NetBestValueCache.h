// The best scores the ranking service has already accepted, kept in "NetBestValue.db" in the
// writable directory, so that a value that does not beat them is never sent again. Used by the
// network worker only: it plans an upload from a score record, sends it, and records what the
// service took.
#pragma once
#include "ICmdManager.h"
#include "NetOperCmd.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

class NetBestValueCache {
public:
    static constexpr const char* kFileName = "NetBestValue.db";

    // A planned upload: the entries to send, the local rows to write once the service takes
    // them, and the open database they go to (closed with the plan).
    class Upload {
    public:
        DBT_CLIENT_LIB::SPointSetParam param;
        [[nodiscard]] bool empty() const { return param.points.empty(); }

    private:
        friend class NetBestValueCache;
        struct Write {
            bool insert;
            std::string key;
            char prop;
            int32_t value;
            size_t entry; // the upload entry whose code decides it
        };
        struct DbCloser {
            void operator()(sqlite3* db) const;
        };
        std::unique_ptr<sqlite3, DbCloser> m_db;
        std::vector<Write> m_writes;
    };

    // Opens the file (making its table when missing) and plans the upload of the record's
    // entries: an entry is sent when the file has no row for its table, when it beats the row
    // by the row's flag, or when the row cannot be read (logged).
    [[nodiscard]] Upload plan(const _cmd_set_bestvalue& cmd) const;
    // Writes the rows of the entries the service accepted: one code per entry, 0 for taken.
    void recordAccepted(const Upload& upload, const std::list<DBT_CLIENT_LIB::eErrCode>& codes) const;
};
