/*
 * Runs one worker thread that takes command records from a locked queue and carries them out, one
 * at a time, as calls to the ranking service. Results leave by three ways: callbacks stored in the
 * record, the outcome observer, and the list of ranking rows with its failure count under a second
 * lock. When the service answers that it does not know the user, the worker registers the device
 * again, moves queued records to the new id and repeats the refused call once.
 */
#include "CNetOper.h"

#include "Log.h"

#include <cstdio>
#include <memory>
#include <string>

using namespace DBT_CLIENT_LIB;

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

// The manager is stored before the thread is created, since the worker may use it at once. A
// second start while a thread runs returns 0 and ignores its argument.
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
    // Read before the push: a dropped registration takes the command it carries with it.
    const bool asksRanking =
        cmd.cmd == NET_OPER_GET_MY_POSITION ||
        (cmd.cmd == NET_OPER_GET_GAME_ID && cmd.getGameId.continuationArg != nullptr &&
         cmd.getGameId.continuationArg->cmd == NET_OPER_GET_MY_POSITION);
    bool dropped = false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        dropped = m_queue.push(cmd) == NetOperQueue::PushResult::Dropped;
    }
    if (dropped) {
        logPrint("network queue full, record of kind %d dropped, %s, %d", cmd.cmd, __FILE__, __LINE__);
        if (asksRanking) {
            noteRankingFailed(); // the queue lock is released: the two locks are never held together
        }
    }
}

// Counts the ranking requests that end without an answer: dropped from a full queue, lost with a
// failed registration, or refused by the search. A successful search with no rows is not counted.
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

void CNetOper::SetIdentityHooks(NetIdentityHooks hooks) {
    if (m_thread != 0) {
        return; // the worker reads them: a running worker keeps the ones it started with
    }
    m_identity = std::move(hooks);
}

void CNetOper::NetOperRun() {
    while (m_running.load()) {
        _net_oper_cmd cmd;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_queue.pop(cmd)) {
                // Set under the same lock as the pop, so IsIdle cannot see an empty queue while
                // the popped record is still waiting to be handled.
                m_busy = true;
            } else {
                cmd.cmd = 0;
            }
        }
        if (cmd.cmd == 0) {
            PUB_Sleep(kIdlePollMs);
            continue;
        }
        // Runs without the queue lock, because handlers come back to it: a continuation calls
        // PushCmd and replacementFor moves queued records.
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

// Calls the observer on the worker thread, so the next record waits until it returns.
void CNetOper::report(int32_t cmd, int32_t result, bool sent, std::vector<int32_t> codes) {
    if (m_observer) {
        m_observer(NetOperOutcome{cmd, result, sent, std::move(codes)});
    }
}

// Returns the id to use in place of a refused one, or 0 when the refusal must stand. If user 7 is
// refused and registration gives 12, the pair 7 to 12 is kept; a later refusal of a record still
// carrying 7 gets 12 from the map without registering again.
int32_t CNetOper::replacementFor(const _cmd_identity& lost) {
    if (lost.userId == 0) {
        return 0;
    }
    if (auto it = m_replacedIds.find(lost.userId); it != m_replacedIds.end()) {
        return it->second; // a record queued before the new registration
    }
    if (!m_identity.userId || !m_identity.saveUserId || m_identity.userId() != lost.userId) {
        return 0; // not the player's id (any more): nothing to mend here
    }
    SUserCreateParam param;
    param.gameId = m_gameId.load();
    CopyField(param.deviceId, DEVICE_ID_SIZE, netFieldText(lost.devId, sizeof(lost.devId)).c_str());
    const int32_t fresh = m_pCmdManager->CreateUser(param);
    report(NET_OPER_GET_GAME_ID, fresh, true);
    if (fresh == 0) {
        logPrint("the service no longer knows user %d, and registering again failed, %s, %d", lost.userId,
                 __FILE__, __LINE__);
        return 0; // the next refusal tries again
    }
    logPrint("the service no longer knows user %d: registered again as %d", lost.userId, fresh);
    m_replacedIds[lost.userId] = fresh;
    // Saved before the queue is moved: commands built from now on carry the new id, and those
    // already queued are changed below. In the other order, a command pushed between the two steps
    // would keep the old id.
    m_identity.saveUserId(fresh);
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.moveUser(lost.userId, fresh);
    }
    // The new user has no name at the service yet, so the stored one is sent along. Its result is
    // only reported and does not affect the id returned.
    const std::string name = m_identity.userName ? m_identity.userName() : std::string();
    if (!name.empty()) {
        SUserInfo info;
        copyNetIdentity(info, lost);
        info.userId = fresh;
        CopyNameField(info.userName, USER_NAME_SIZE, name.c_str());
        report(NET_OPER_MODIFY_USERNAME, m_pCmdManager->ModifyUserName(info), true);
    }
    return fresh;
}

void CNetOper::GetGameID(const _cmd_get_game_id& cmd) {
    // Owns the waiting command on every path out, so the continuation must copy it, as CmdCallBack
    // does through PushCmd.
    std::unique_ptr<_net_oper_cmd> deferred(cmd.continuationArg);
    SUserCreateParam param;
    param.gameId = m_gameId.load();
    CopyField(param.deviceId, DEVICE_ID_SIZE, netFieldText(cmd.devId, sizeof(cmd.devId)).c_str());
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
        // The command was built with user id 0; without this it would reach the service under no
        // user.
        if (_cmd_identity* identity = identityOf(*deferred)) {
            identity->userId = userId;
        }
        cmd.continuation(deferred.get());
    }
}

void CNetOper::ModifyUserName(const _cmd_modify_username& cmd) {
    SUserInfo info;
    copyNetIdentity(info, cmd.identity);
    std::string name = netFieldText(cmd.name, sizeof(cmd.name));
    CopyNameField(info.userName, USER_NAME_SIZE, name.c_str());
    eErrCode rc = m_pCmdManager->ModifyUserName(info);
    if (rc == ERR_NOT_OWNER) {
        // A result of 0 leaves rc at ERR_NOT_OWNER, so onSuccess does not run. Otherwise
        // replacementFor may have sent the old stored name, and this second call puts the
        // requested one over it.
        if (const int32_t fresh = replacementFor(cmd.identity)) {
            info.userId = fresh;
            rc = m_pCmdManager->ModifyUserName(info);
        }
    }
    if (rc == ERR_SUCCESS && cmd.onSuccess) {
        cmd.onSuccess(name.c_str());
    }
    report(NET_OPER_MODIFY_USERNAME, rc, true);
}

namespace {
bool anyNotOwner(const std::list<eErrCode>& codes) {
    for (eErrCode c : codes) {
        if (c == ERR_NOT_OWNER) {
            return true;
        }
    }
    return false;
}
} // namespace

// Sends what the cache's plan leaves to upload; an empty plan is reported as a success with sent
// false. Here a lost user shows in the codes of the entries while the call itself succeeds, so
// both are checked. The cache records nothing when the call fails.
void CNetOper::SetBestValue(const _cmd_set_bestvalue& cmd) {
    NetBestValueCache::Upload upload = m_bestValues.plan(cmd);
    if (upload.empty()) {
        report(NET_OPER_SET_BESTVALUE, ERR_SUCCESS, false);
        return;
    }
    std::list<eErrCode> codes;
    eErrCode rc = m_pCmdManager->SetMissionPoints(upload.param, codes);
    if (rc == ERR_SUCCESS && anyNotOwner(codes)) {
        // The service lost the player: the same entries again, under the device's new id.
        if (const int32_t fresh = replacementFor(cmd.identity)) {
            upload.param.userId = fresh;
            codes.clear();
            rc = m_pCmdManager->SetMissionPoints(upload.param, codes);
        }
    }
    if (rc == ERR_SUCCESS) {
        m_bestValues.recordAccepted(upload, codes);
    }
    report(NET_OPER_SET_BESTVALUE, rc, true, std::vector<int32_t>(codes.begin(), codes.end()));
}

void CNetOper::GetMyPostion(const _cmd_get_my_position& cmd) {
    SPointSearchMyPostion param;
    copyNetIdentity(param, cmd.identity);
    // Game 5, category 1, hurdle 0 and table "x" give the key "5_1_0_x".
    std::snprintf(param.key, sizeof(param.key), "%d_%d_%d_%s", cmd.identity.gameId, cmd.category, cmd.hurdle,
                  netFieldText(cmd.tableName, sizeof(cmd.tableName)).c_str());
    std::list<SPointSearchMyPostionResult> rows;
    eErrCode rc = m_pCmdManager->SearchMyPostion(param, rows);
    if (rc == ERR_NOT_OWNER) {
        if (const int32_t fresh = replacementFor(cmd.identity)) {
            param.userId = fresh;
            rows.clear();
            rc = m_pCmdManager->SearchMyPostion(param, rows);
        }
    }
    report(NET_OPER_GET_MY_POSITION, rc, true);
    if (rc != ERR_SUCCESS) {
        logPrint("SearchMyPostion err, %s, %d", __FILE__, __LINE__);
        noteRankingFailed();
        return;
    }
    std::lock_guard<std::mutex> lock(m_resultLock);
    // Counts of rows a reader took without their counts go, oldest first.
    size_t counted = 0;
    for (size_t n : m_answerSizes) {
        counted += n;
    }
    // With sizes 3 and 2 but only 2 rows left in the list, counted is 5: the 3 is removed, counted
    // becomes 2 and the loop ends with the sizes matching the rows again.
    while (counted > m_myPosition.size() && !m_answerSizes.empty()) {
        counted -= m_answerSizes.front();
        m_answerSizes.pop_front();
    }
    if (!rows.empty()) {
        // The size is read before the splice, which leaves rows empty.
        m_answerSizes.push_back(rows.size());
        m_myPosition.splice(m_myPosition.end(), rows);
    }
}

// The worker is stopped first because it uses the manager, observer, hooks and replaced ids
// without a lock. The game id and the count of ranking failures keep their values.
void CNetOper::Shutdown() {
    if (m_thread != 0) {
        PUB_ExitThread(&m_thread, &m_running);
    }
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.clear();
        m_busy = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_myPosition.clear();
        m_answerSizes.clear();
    }
    m_pCmdManager = nullptr;
    m_observer = nullptr;
    m_identity = NetIdentityHooks{};
    m_replacedIds.clear();
}
