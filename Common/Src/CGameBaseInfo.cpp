/*
 * Keeps the player's identity in memory and in the settings store, and turns the game's requests
 * into fixed-size records for the network worker. A request carries the identity found at that
 * moment: with a user id it goes straight to the queue, without one it travels inside a
 * registration and is queued once an id has been assigned. The worker calls back into SaveGameFlag
 * and SaveGameUserName on its own thread, which is why id and name share one lock.
 */
#include "CGameBaseInfo.h"

#include "DBTDeploySettings.h"
#include "Log.h"
#include "SettingsStore.h"
#include "TanvoliCommon.h"

#include <cstring>

int32_t CGameBaseInfo::m_nGameID = 0;
_game_base_info CGameBaseInfo::m_stGameBaseInfo = {0, {}};
std::mutex CGameBaseInfo::m_identityLock;

using DBT_CLIENT_LIB::CopyField;
using DBT_CLIENT_LIB::CopyNameField;

// The game id and the hooks are set before the worker starts, because SetIdentityHooks ignores the
// call once a thread runs. A stored id of 0, or none, means an unregistered device, so a
// registration with no command attached is queued.
void CGameBaseInfo::Start(const char* host, unsigned short port, int gameId) {
    m_nGameID = gameId;
    CNetOper::GetInstance()->SetGameId(gameId);
    NetIdentityHooks hooks;
    hooks.userId = [] { return GetGameFlag(); };
    hooks.saveUserId = [](int32_t userId) { SaveGameFlag(userId); };
    // The placeholder becomes an empty string, so registering again after a lost id does not send
    // "----" as the player's name.
    hooks.userName = [] {
        const std::string name = SettingsStore::getInstance()->getString(kKeyGameUserName, "");
        return name == kDefaultUserName ? std::string() : name;
    };
    CNetOper::GetInstance()->SetIdentityHooks(std::move(hooks));
    CNetOper::GetInstance()->Start(host, port);
    int flag = SettingsStore::getInstance()->getInt(kKeyGameFlag, 0);
    if (flag != 0) {
        std::string name = SettingsStore::getInstance()->getString(kKeyGameUserName, kDefaultUserName);
        std::lock_guard<std::mutex> lock(m_identityLock);
        m_stGameBaseInfo.userId = flag;
        CopyNameField(m_stGameBaseInfo.name, sizeof(m_stGameBaseInfo.name), name.c_str());
    } else {
        SendCmdForGameFlag(nullptr, nullptr);
    }
}

void CGameBaseInfo::StartWithDeploySettings() {
    std::string rejected;
    DBT_CLIENT_LIB::DBTDeploySettings s =
        DBT_CLIENT_LIB::LoadDeploySettingsFromEnv(DBT_CLIENT_LIB::GetDeploySettings(), &rejected);
    if (!rejected.empty()) {
        logPrint("ranking service settings: ignored %s, %s, %d", rejected.c_str(), __FILE__, __LINE__);
    }
    DBT_CLIENT_LIB::SetDeploySettings(s);
    Start(s.serviceHost.c_str(), s.port, s.gameId);
}

int CGameBaseInfo::GetGameFlag() {
    std::lock_guard<std::mutex> lock(m_identityLock);
    return m_stGameBaseInfo.userId;
}

std::string CGameBaseInfo::GetGameUserName() {
    std::lock_guard<std::mutex> lock(m_identityLock);
    return m_stGameBaseInfo.name;
}

int CGameBaseInfo::GetGameId() {
    return m_nGameID;
}

void CGameBaseInfo::SaveGameFlag(int userId) {
    std::lock_guard<std::mutex> lock(m_identityLock);
    m_stGameBaseInfo.userId = userId;
    SettingsStore::getInstance()->setInt(kKeyGameFlag, userId);
}

void CGameBaseInfo::SaveGameUserName(const char* name) {
    std::lock_guard<std::mutex> lock(m_identityLock);
    CopyNameField(m_stGameBaseInfo.name, sizeof(m_stGameBaseInfo.name), name);
    SettingsStore::getInstance()->setString(kKeyGameUserName, name ? name : "");
}

// Takes the identity lock through GetGameFlag, so a caller must not hold it: the mutex is not
// recursive.
_cmd_identity CGameBaseInfo::identity() {
    _cmd_identity id;
    std::memset(&id, 0, sizeof(id));
    id.gameId = m_nGameID;
    id.userId = GetGameFlag();
    CopyField(id.devId, sizeof(id.devId), tanvoli::common::getDevId().c_str());
    return id;
}

// arg must be null or a _net_oper_cmd made with new: the worker's GetGameID takes ownership and
// deletes it after the continuation returns.
void CGameBaseInfo::SendCmdForGameFlag(int (*continuation)(void*), void* arg) {
    _net_oper_cmd cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.cmd = NET_OPER_GET_GAME_ID;
    CopyField(cmd.getGameId.devId, sizeof(cmd.getGameId.devId), tanvoli::common::getDevId().c_str());
    cmd.getGameId.saveGameId = &CGameBaseInfo::SaveGameFlag;
    cmd.getGameId.continuation = continuation;
    cmd.getGameId.continuationArg = static_cast<_net_oper_cmd*>(arg);
    CNetOper::GetInstance()->PushCmd(cmd);
}

int CGameBaseInfo::CmdCallBack(void* p) {
    if (p) {
        CNetOper::GetInstance()->PushCmd(*static_cast<const _net_oper_cmd*>(p));
    }
    return 0;
}

int CGameBaseInfo::queueOrDefer(const _net_oper_cmd& cmd) {
    const _cmd_identity* id = identityOf(cmd);
    if (id && id->userId != 0) {
        CNetOper::GetInstance()->PushCmd(cmd);
        return 0;
    }
    // The caller's record is a local, so the deferred one is a heap copy. Its user id is still 0
    // here; GetGameID fills it in before CmdCallBack pushes it.
    SendCmdForGameFlag(&CGameBaseInfo::CmdCallBack, new _net_oper_cmd(cmd));
    return -1;
}

int CGameBaseInfo::SendCmdForModifyName(const char* name) {
    _net_oper_cmd cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.cmd = NET_OPER_MODIFY_USERNAME;
    cmd.modifyName.identity = identity();
    CopyNameField(cmd.modifyName.name, sizeof(cmd.modifyName.name), name);
    // The local name changes only when the service accepts the new one.
    cmd.modifyName.onSuccess = &CGameBaseInfo::SaveGameUserName;
    return queueOrDefer(cmd);
}

int CGameBaseInfo::SendCmdForSetBestValue(const _best_value* entries, int count) {
    _net_oper_cmd cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.cmd = NET_OPER_SET_BESTVALUE;
    cmd.setBestValue.identity = identity();
    // A null array or a negative count gives 0, and a count above NET_MAX_BEST_VALUES is cut to
    // it, so the loop stays inside the record's array; entries past the limit are not sent.
    int n = (!entries || count < 0) ? 0 : (count > NET_MAX_BEST_VALUES ? NET_MAX_BEST_VALUES : count);
    for (int i = 0; i < n; ++i) {
        _best_value& e = cmd.setBestValue.entries[i];
        e.category = entries[i].category;
        e.hurdle = entries[i].hurdle;
        e.value = entries[i].value;
        // Reads at most sizeof - 1 bytes of the caller's field, terminated or not.
        CopyField(e.tableName, sizeof(e.tableName), entries[i].tableName);
        e.flag = entries[i].flag;
    }
    cmd.setBestValue.count = n;
    return queueOrDefer(cmd);
}

int CGameBaseInfo::SendCmdForGetMyPostion(int category, int hurdle, const char* tableName) {
    _net_oper_cmd cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.cmd = NET_OPER_GET_MY_POSITION;
    cmd.getMyPosition.identity = identity();
    cmd.getMyPosition.category = category;
    cmd.getMyPosition.hurdle = hurdle;
    CopyField(cmd.getMyPosition.tableName, sizeof(cmd.getMyPosition.tableName), tableName);
    return queueOrDefer(cmd);
}

// The settings store is left alone, so a later Start loads the id saved there.
void CGameBaseInfo::ResetForTests() {
    std::lock_guard<std::mutex> lock(m_identityLock);
    m_nGameID = 0;
    m_stGameBaseInfo = _game_base_info{0, {}};
}
