#include "CNetOper.h"

#include "FileUtils.h"
#include "Log.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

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

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

StmtPtr prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (!db || sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    return StmtPtr(s);
}

DbPtr openBestValueDb() {
    std::string path = FileUtils::getInstance()->getWritablePath() + CNetOper::kBestValueDb;
    bool existed = ::access(path.c_str(), F_OK) == 0;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open(path.c_str(), &raw);
    DbPtr db(raw);
    if (rc != SQLITE_OK) {
        logPrint("sqlite3_open err %s, %d", __FILE__, __LINE__);
        return nullptr;
    }
    bool create = !existed;
    if (existed) {
        StmtPtr count = prepare(db.get(), kCountTableSql);
        create = !count || sqlite3_step(count.get()) != SQLITE_ROW || sqlite3_column_int(count.get(), 0) < 1;
    }
    if (create && sqlite3_exec(db.get(), kCreateTableSql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        logPrint("sqlite3_exec err, %s, %d", __FILE__, __LINE__);
    }
    return db;
}

// A statement to run once the service has accepted the upload and its entry.
struct PendingWrite {
    bool insert;
    std::string key;
    char prop;
    int32_t value;
    size_t entry; // the upload entry whose code decides it
};

std::string textOf(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

void copyDeviceId(char (&field)[DEVICE_ID_SIZE], const char (&devId)[NET_DEVICE_ID_SIZE]) {
    CopyField(field, DEVICE_ID_SIZE, textOf(devId, sizeof(devId)).c_str());
}

// Fills a service record's game id, device id and user id from a queued command's.
template <typename Param> void copyIdentity(Param& param, const _cmd_identity& identity) {
    param.gameId = identity.gameId;
    copyDeviceId(param.deviceId, identity.devId);
    param.userId = identity.userId;
}

bool sameIdentity(const _cmd_identity& a, const _cmd_identity& b) {
    return a.gameId == b.gameId && a.userId == b.userId &&
           std::strncmp(a.devId, b.devId, sizeof(a.devId)) == 0;
}

bool sameTable(const _best_value& a, const _best_value& b) {
    return a.category == b.category && a.hurdle == b.hurdle && a.flag == b.flag &&
           std::strncmp(a.tableName, b.tableName, sizeof(a.tableName)) == 0;
}

// The value an upload of both should carry: the better by the flag, else the newer.
int32_t betterValue(char flag, int32_t queued, int32_t newer) {
    if (flag == '1') {
        return std::max(queued, newer);
    }
    return flag == '0' ? std::min(queued, newer) : newer;
}

// Folds what `incoming` asks into `queued` where the two ask the same of the service; true when
// nothing of `incoming` is left to queue. Score entries folded away leave `incoming`.
bool foldInto(_net_oper_cmd& queued, _net_oper_cmd& incoming) {
    if (queued.cmd != incoming.cmd) {
        return false;
    }
    switch (incoming.cmd) {
    case NET_OPER_GET_GAME_ID: {
        _cmd_get_game_id& q = queued.getGameId;
        _cmd_get_game_id& in = incoming.getGameId;
        if (std::strncmp(q.devId, in.devId, sizeof(q.devId)) != 0 || q.saveGameId != in.saveGameId) {
            return false;
        }
        if (!in.continuationArg) {
            return true; // the queued registration does the same
        }
        if (q.continuationArg && q.continuation == in.continuation &&
            foldInto(*q.continuationArg, *in.continuationArg)) {
            delete in.continuationArg;
            in.continuationArg = nullptr;
            return true;
        }
        return false;
    }
    case NET_OPER_MODIFY_USERNAME:
        if (!sameIdentity(queued.modifyName.identity, incoming.modifyName.identity)) {
            return false;
        }
        queued.modifyName = incoming.modifyName; // the newest name wins
        return true;
    case NET_OPER_SET_BESTVALUE: {
        _cmd_set_bestvalue& q = queued.setBestValue;
        _cmd_set_bestvalue& in = incoming.setBestValue;
        if (!sameIdentity(q.identity, in.identity)) {
            return false;
        }
        const int queuedCount = std::clamp(q.count, 0, NET_MAX_BEST_VALUES);
        int left = 0;
        for (int i = 0; i < std::clamp(in.count, 0, NET_MAX_BEST_VALUES); ++i) {
            const _best_value& e = in.entries[i];
            _best_value* match = nullptr;
            for (int k = 0; k < queuedCount && !match; ++k) {
                match = sameTable(q.entries[k], e) ? &q.entries[k] : nullptr;
            }
            if (match) {
                match->value = betterValue(e.flag, match->value, e.value);
            } else {
                in.entries[left++] = e;
            }
        }
        in.count = left;
        return left == 0;
    }
    case NET_OPER_GET_MY_POSITION: {
        const _cmd_get_my_position& q = queued.getMyPosition;
        const _cmd_get_my_position& in = incoming.getMyPosition;
        return sameIdentity(q.identity, in.identity) && q.category == in.category && q.hurdle == in.hurdle &&
               std::strncmp(q.tableName, in.tableName, sizeof(q.tableName)) == 0;
    }
    default:
        return false;
    }
}

} // namespace

CNetOper* CNetOper::GetInstance() {
    static CNetOper* instance = new CNetOper(); // lives until the process ends
    return instance;
}

CNetOper::~CNetOper() {
    if (m_thread != 0) {
        PUB_ExitThread(&m_thread, &m_running);
    }
}

int CNetOper::Start(const char* host, unsigned short port) {
    if (m_thread != 0) {
        return 0;
    }
    ICmdManager* manager = ICmdManager::GetInterfaceInstance(host, port);
    if (!manager) {
        logPrint("CNetOper::Start: no service host, the worker does not run, %s, %d", __FILE__, __LINE__);
        return -1;
    }
    return StartWith(manager);
}

int CNetOper::StartWith(ICmdManager* manager) {
    if (m_thread != 0) {
        return 0;
    }
    if (!manager) {
        return -1;
    }
    m_pCmdManager = manager;
    m_thread = PUB_CreateThread(&CNetOper::threadMain, this, &m_running);
    return m_thread != 0 ? 0 : -1;
}

void* CNetOper::threadMain(void* self) {
    static_cast<CNetOper*>(self)->NetOperRun();
    return nullptr;
}

void CNetOper::PushCmd(const _net_oper_cmd& cmd) {
    _net_oper_cmd incoming = cmd;
    bool rankingDropped = false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        for (_net_oper_cmd& queued : m_queue) {
            if (foldInto(queued, incoming)) {
                return;
            }
        }
        if (m_queue.size() < kMaxQueued) {
            m_queue.push_back(incoming);
            return;
        }
        logPrint("network queue full, record of kind %d dropped, %s, %d", incoming.cmd, __FILE__, __LINE__);
        rankingDropped = incoming.cmd == NET_OPER_GET_MY_POSITION;
        if (incoming.cmd == NET_OPER_GET_GAME_ID) {
            const _net_oper_cmd* waiting = incoming.getGameId.continuationArg;
            rankingDropped = waiting != nullptr && waiting->cmd == NET_OPER_GET_MY_POSITION;
            delete waiting;
        }
    }
    if (rankingDropped) {
        noteRankingFailed(); // the queue lock is released: the two locks are never held together
    }
}

void CNetOper::noteRankingFailed() {
    std::lock_guard<std::mutex> lock(m_resultLock);
    ++m_myPositionFailures;
}

size_t CNetOper::QueuedCount() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queue.size();
}

bool CNetOper::IsIdle() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queue.empty() && !m_busy;
}

void CNetOper::SetOutcomeObserver(std::function<void(const NetOperOutcome&)> observer) {
    m_observer = std::move(observer);
}

void CNetOper::NetOperRun() {
    while (m_running.load()) {
        _net_oper_cmd cmd;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_queue.empty()) {
                cmd.cmd = 0;
            } else {
                cmd = m_queue.front();
                m_queue.pop_front();
                m_busy = true;
            }
        }
        if (cmd.cmd == 0) {
            PUB_Sleep(kIdlePollMs);
            continue;
        }
        handle(cmd);
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_busy = false;
    }
}

void CNetOper::handle(const _net_oper_cmd& cmd) {
    switch (cmd.cmd) {
    case NET_OPER_GET_GAME_ID:
        GetGameID(cmd.getGameId);
        break;
    case NET_OPER_MODIFY_USERNAME:
        ModifyUserName(cmd.modifyName);
        break;
    case NET_OPER_SET_BESTVALUE:
        SetBestValue(cmd.setBestValue);
        break;
    case NET_OPER_GET_MY_POSITION:
        GetMyPostion(cmd.getMyPosition);
        break;
    default:
        break; // kinds without a handler are dropped
    }
}

void CNetOper::report(int32_t cmd, int32_t result, bool sent) {
    if (m_observer) {
        m_observer(NetOperOutcome{cmd, result, sent});
    }
}

void CNetOper::GetGameID(const _cmd_get_game_id& cmd) {
    std::unique_ptr<_net_oper_cmd> deferred(cmd.continuationArg);
    SUserCreateParam param;
    param.gameId = m_gameId.load();
    copyDeviceId(param.deviceId, cmd.devId);
    int userId = m_pCmdManager->CreateUser(param);
    report(NET_OPER_GET_GAME_ID, userId, true);
    if (userId == 0) {
        if (deferred && deferred->cmd == NET_OPER_GET_MY_POSITION) {
            noteRankingFailed();
        }
        return; // the waiting command goes with it
    }
    if (cmd.saveGameId) {
        cmd.saveGameId(userId);
    }
    if (deferred && cmd.continuation) {
        if (_cmd_identity* identity = identityOf(*deferred)) {
            identity->userId = userId;
        }
        cmd.continuation(deferred.get());
    }
}

void CNetOper::ModifyUserName(const _cmd_modify_username& cmd) {
    SUserInfo info;
    copyIdentity(info, cmd.identity);
    std::string name = textOf(cmd.name, sizeof(cmd.name));
    CopyNameField(info.userName, USER_NAME_SIZE, name.c_str());
    eErrCode rc = m_pCmdManager->ModifyUserName(info);
    if (rc == ERR_SUCCESS && cmd.onSuccess) {
        cmd.onSuccess(name.c_str());
    }
    report(NET_OPER_MODIFY_USERNAME, rc, true);
}

void CNetOper::SetBestValue(const _cmd_set_bestvalue& cmd) {
    DbPtr db = openBestValueDb();
    StmtPtr select = prepare(db.get(), kSelectSql);
    SPointSetParam upload;
    copyIdentity(upload, cmd.identity);
    std::vector<PendingWrite> pending;

    int count = cmd.count < 0 ? 0 : (cmd.count > NET_MAX_BEST_VALUES ? NET_MAX_BEST_VALUES : cmd.count);
    for (int i = 0; i < count; ++i) {
        const _best_value& e = cmd.entries[i];
        std::string table = textOf(e.tableName, sizeof(e.tableName));
        char key[64];
        std::snprintf(key, sizeof(key), "%d_%d_%s", e.category, e.hurdle, table.c_str());

        bool improves = true;
        bool readOk = false;
        if (select) {
            sqlite3_reset(select.get());
            sqlite3_bind_text(select.get(), 1, key, -1, SQLITE_TRANSIENT);
            int rc = sqlite3_step(select.get());
            if (rc == SQLITE_ROW) {
                readOk = true;
                const unsigned char* propText = sqlite3_column_text(select.get(), 1);
                char prop = propText ? static_cast<char>(propText[0]) : '\0';
                int32_t best = sqlite3_column_int(select.get(), 2);
                improves = (prop == '1' && e.value > best) || (prop == '0' && e.value < best);
                if (improves) {
                    pending.push_back(PendingWrite{false, key, prop, e.value, upload.points.size()});
                }
            } else if (rc == SQLITE_DONE) {
                readOk = true;
                pending.push_back(PendingWrite{true, key, e.flag, e.value, upload.points.size()});
            }
        }
        if (!readOk) {
            logPrint("sqlite3_get_table err, %s, %d", __FILE__, __LINE__);
        }
        if (improves) {
            SPointPerTab tab;
            tab.value = e.value;
            char uploadKey[POINT_KEY_SIZE];
            std::snprintf(uploadKey, sizeof(uploadKey), "%d_%d_%d_%s", cmd.identity.gameId, e.category,
                          e.hurdle, table.c_str());
            CopyField(tab.key, POINT_KEY_SIZE, uploadKey);
            tab.flag = e.flag;
            upload.points.push_back(tab);
        }
    }
    select.reset();

    if (upload.points.empty()) {
        report(NET_OPER_SET_BESTVALUE, ERR_SUCCESS, false);
        return;
    }
    std::list<eErrCode> codes;
    eErrCode rc = m_pCmdManager->SetMissionPoints(upload, codes);
    if (rc == ERR_SUCCESS) {
        // One code per entry: only an entry the service took (code 0) is known to it.
        const std::vector<eErrCode> entryCodes(codes.begin(), codes.end());
        StmtPtr update = prepare(db.get(), kUpdateSql);
        StmtPtr insert = prepare(db.get(), kInsertSql);
        for (const PendingWrite& w : pending) {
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
    report(NET_OPER_SET_BESTVALUE, rc, true);
}

void CNetOper::GetMyPostion(const _cmd_get_my_position& cmd) {
    SPointSearchMyPostion param;
    copyIdentity(param, cmd.identity);
    std::snprintf(param.key, sizeof(param.key), "%d_%d_%d_%s", cmd.identity.gameId, cmd.category, cmd.hurdle,
                  textOf(cmd.tableName, sizeof(cmd.tableName)).c_str());
    std::list<SPointSearchMyPostionResult> rows;
    eErrCode rc = m_pCmdManager->SearchMyPostion(param, rows);
    report(NET_OPER_GET_MY_POSITION, rc, true);
    if (rc != ERR_SUCCESS) {
        logPrint("SearchMyPostion err, %s, %d", __FILE__, __LINE__);
        noteRankingFailed();
        return;
    }
    std::lock_guard<std::mutex> lock(m_resultLock);
    m_myPosition.splice(m_myPosition.end(), rows);
}

void CNetOper::Shutdown() {
    if (m_thread != 0) {
        PUB_ExitThread(&m_thread, &m_running);
    }
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        for (const _net_oper_cmd& c : m_queue) {
            if (c.cmd == NET_OPER_GET_GAME_ID) {
                delete c.getGameId.continuationArg;
            }
        }
        m_queue.clear();
        m_busy = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_myPosition.clear();
    }
    m_pCmdManager = nullptr;
    m_observer = nullptr;
}
