// Who the player is on the ranking service (game id, assigned user id, display name), kept in
// the settings store, and the front door through which the game queues commands for the
// network worker. Registration happens on first use; commands needing an id wait for it.
#pragma once
#include "CNetOper.h"

#include <cstdint>
#include <mutex>
#include <string>

struct _game_base_info {
    int32_t userId; // 0 = not registered yet
    char name[64];
};

class CGameBaseInfo {
public:
    static constexpr const char* kKeyGameFlag = "GameFlag";
    static constexpr const char* kKeyGameUserName = "GameUserName";
    static constexpr const char* kDefaultUserName = "----";

    // Stores the game id, starts the worker, loads the identity or queues a registration.
    static void Start(const char* host, unsigned short port, int gameId);
    // Start-up with the deployment's settings (defaults, then the environment overrides, whose
    // rejected values are logged) as Start's host, port and game id.
    static void StartWithDeploySettings();
    [[nodiscard]] static int GetGameFlag();
    [[nodiscard]] static std::string GetGameUserName();
    [[nodiscard]] static int GetGameId();
    // Worker-thread callbacks of registration and rename; both write under the identity lock.
    static void SaveGameFlag(int userId);
    static void SaveGameUserName(const char* name);

    static void SendCmdForGameFlag(int (*continuation)(void*), void* arg);
    // Queues the record `p` points to (a heap copy the worker frees). Returns 0.
    static int CmdCallBack(void* p);
    // Each returns 0 when queued, -1 when deferred until the device is registered.
    static int SendCmdForModifyName(const char* name);
    static int SendCmdForSetBestValue(const _best_value* entries, int count);
    static int SendCmdForGetMyPostion(int category, int hurdle, const char* tableName);

    // Forgets the identity between test cases (the worker must be stopped first).
    static void ResetForTests();

private:
    static int queueOrDefer(const _net_oper_cmd& cmd);
    static _cmd_identity identity();

    static int32_t m_nGameID;
    static _game_base_info m_stGameBaseInfo; // guarded by m_identityLock
    static std::mutex m_identityLock;
};
