// The background network worker: screens queue command records (NetOperQueue), one worker thread
// runs them one at a time as service commands, sends a best score only when it beats the one the
// service accepted before (NetBestValueCache), and leaves ranking rows in a list the ranking
// screen reads under a lock.
#pragma once
#include "ICmdManager.h"
#include "NetBestValueCache.h"
#include "NetOperCmd.h"
#include "NetOperQueue.h"
#include "PUB_Func.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// What one handled record came to, for diagnostics: the new user id for kind 1 (0 = failed),
// else the command's result code; `sent` is false when nothing went to the service. An upload
// also gives each entry's own code, in the order sent.
struct NetOperOutcome {
    int32_t cmd = 0;
    int32_t result = 0;
    bool sent = false;
    std::vector<int32_t> codes;
};

// The player's identity as the worker sees it, for registering the device again when the
// service answers "not the owner" for the player's own id (its store lost the player): the id
// the player has now, where a new one goes, and the name to give it ("" for none).
struct NetIdentityHooks {
    std::function<int32_t()> userId;
    std::function<void(int32_t)> saveUserId;
    std::function<std::string()> userName;
};

class CNetOper {
public:
    static constexpr unsigned int kIdlePollMs = 30;
    // The queue never holds more records than this; see PushCmd.
    static constexpr size_t kMaxQueued = NetOperQueue::kMaxQueued;
    static constexpr const char* kBestValueDb = NetBestValueCache::kFileName;

    static CNetOper* GetInstance();

    CNetOper() = default;
    ~CNetOper();
    CNetOper(const CNetOper&) = delete;
    CNetOper& operator=(const CNetOper&) = delete;

    // Gets the command manager and starts the worker: 0. Without a command manager (empty host
    // text) no worker runs and queued records wait: -1. A second start while running: 0.
    int Start(const char* host, unsigned short port);
    // The same with a command manager of the caller's (tests, tools).
    int StartWith(DBT_CLIENT_LIB::ICmdManager* manager);
    // The title's game id, sent with every registration (a kind-1 record carries none).
    void SetGameId(int32_t gameId) { m_gameId.store(gameId); }
    // Queues a copy of the record. While the service is away records pile up, so one that asks
    // what a queued one already asks is folded into it (NetOperQueue::push). A record that still
    // finds kMaxQueued records waiting is dropped (and logged).
    void PushCmd(const _net_oper_cmd& cmd);
    // Records waiting, not counting the one being handled.
    [[nodiscard]] size_t QueuedCount();
    void NetOperRun();

    void LockResult() { m_resultLock.lock(); }
    void UnlockResult() { m_resultLock.unlock(); }
    // Only while holding the result lock.
    std::list<_cmd_res_my_position>& GetResultMyPosition() { return m_myPosition; }
    // The row count of each answer whose rows are in that list, oldest first, so that a reader
    // tells one request's rows from the next; an answer without rows adds none. Only while
    // holding the result lock; a reader that takes the rows takes their counts with them.
    std::list<size_t>& GetResultAnswerSizes() { return m_answerSizes; }
    // How many ranking requests came to nothing since the process began: the exchange failed,
    // the registration the request waited for failed, or the queue had no room for it. A screen
    // that saw this grow while it waited knows its rows are not coming. Only while holding the
    // result lock.
    [[nodiscard]] unsigned int GetMyPositionFailures() const { return m_myPositionFailures; }

    // True when the worker runs.
    [[nodiscard]] bool IsRunning() const { return m_thread != 0; }
    // True when no record is queued or being handled.
    [[nodiscard]] bool IsIdle();
    // Called on the worker thread after each handled record. Set before Start.
    void SetOutcomeObserver(std::function<void(const NetOperOutcome&)> observer);
    // Set before Start; without them a "not the owner" refusal is only reported.
    void SetIdentityHooks(NetIdentityHooks hooks);

    // Stops the worker, drops queued records and results, forgets the command manager. The game
    // never stops its worker; tests do between cases, and the diagnostic client before exiting.
    void Shutdown();

private:
    static void* threadMain(void* self);
    void handle(const _net_oper_cmd& cmd);
    void GetGameID(const _cmd_get_game_id& cmd);
    void ModifyUserName(const _cmd_modify_username& cmd);
    void SetBestValue(const _cmd_set_bestvalue& cmd);
    void GetMyPostion(const _cmd_get_my_position& cmd);
    void report(int32_t cmd, int32_t result, bool sent, std::vector<int32_t> codes = {});
    // The id to use instead of `lost`, which the service refused as not the owner: a new
    // registration of this device when `lost` is the player's own id (once per lost id; the
    // queued records move to it and the player's name goes with it), the one already made for
    // it, else 0.
    int32_t replacementFor(const _cmd_identity& lost);
    void noteRankingFailed();

    DBT_CLIENT_LIB::ICmdManager* m_pCmdManager = nullptr; // set before the worker starts
    PUB_thread_t m_thread = 0;
    PUB_run_flag m_running{false};
    std::atomic<int32_t> m_gameId{0};
    std::mutex m_queueLock;  // guards m_queue and m_busy
    std::mutex m_resultLock; // guards m_myPosition, m_answerSizes and m_myPositionFailures
    NetOperQueue m_queue;
    bool m_busy = false;
    NetBestValueCache m_bestValues; // used on the worker thread only
    std::list<_cmd_res_my_position> m_myPosition;
    std::list<size_t> m_answerSizes;
    unsigned int m_myPositionFailures = 0;
    std::function<void(const NetOperOutcome&)> m_observer; // set before the worker starts
    NetIdentityHooks m_identity;                            // set before the worker starts
    std::map<int32_t, int32_t> m_replacedIds;               // lost id -> new id; worker thread only
};
