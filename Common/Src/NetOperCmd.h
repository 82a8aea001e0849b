// The records the screens queue for the network worker: one fixed-size record per command, a
// kind and the kind's own plain-data record, copied by value.
#pragma once
#include "ICmdManager.h"

#include <cstdint>
#include <cstring>
#include <string>

inline constexpr int NET_DEVICE_ID_SIZE = 48;
inline constexpr int NET_NAME_SIZE = 32;
inline constexpr int NET_MAX_BEST_VALUES = 8;

enum eNetOperCmd : int32_t {
    NET_OPER_GET_GAME_ID = 1,
    NET_OPER_MODIFY_USERNAME = 2,
    NET_OPER_SET_BESTVALUE = 3,
    NET_OPER_GET_MY_POSITION = 9,
};

// Game id, user id (0 = not registered yet) and the host's device id.
struct _cmd_identity {
    int32_t gameId;
    int32_t userId;
    char devId[NET_DEVICE_ID_SIZE];
};

struct _net_oper_cmd;

struct _cmd_get_game_id {
    char devId[NET_DEVICE_ID_SIZE];
    void (*saveGameId)(int userId);
    int (*continuation)(void* arg);
    // Heap copy of a command waiting for the new id (new/delete), or null; the worker frees it.
    _net_oper_cmd* continuationArg;
};

struct _cmd_modify_username {
    _cmd_identity identity;
    char name[NET_NAME_SIZE];
    void (*onSuccess)(const char* name);
};

// One score entry: category (mode), hurdle, value, table name, '1' higher is better / '0' lower.
struct _best_value {
    int32_t category;
    int32_t hurdle;
    int32_t value;
    char tableName[NET_NAME_SIZE];
    char flag;
};

struct _cmd_set_bestvalue {
    _cmd_identity identity;
    _best_value entries[NET_MAX_BEST_VALUES];
    int32_t count;
};

struct _cmd_get_my_position {
    _cmd_identity identity;
    int32_t category;
    int32_t hurdle;
    char tableName[NET_NAME_SIZE];
};

// A queued command: its kind and the kind's record; plain data, copied by value.
struct _net_oper_cmd {
    int32_t cmd;
    union {
        _cmd_get_game_id getGameId;
        _cmd_modify_username modifyName;
        _cmd_set_bestvalue setBestValue;
        _cmd_get_my_position getMyPosition;
    };
};

// The identity a queued record carries: kinds 2, 3 and 9 have one, other kinds null.
inline const _cmd_identity* identityOf(const _net_oper_cmd& cmd) {
    switch (cmd.cmd) {
    case NET_OPER_MODIFY_USERNAME:
        return &cmd.modifyName.identity;
    case NET_OPER_SET_BESTVALUE:
        return &cmd.setBestValue.identity;
    case NET_OPER_GET_MY_POSITION:
        return &cmd.getMyPosition.identity;
    default:
        return nullptr;
    }
}
inline _cmd_identity* identityOf(_net_oper_cmd& cmd) {
    return const_cast<_cmd_identity*>(identityOf(static_cast<const _net_oper_cmd&>(cmd)));
}

using _cmd_res_my_position = DBT_CLIENT_LIB::SPointSearchMyPostionResult;

// A fixed text field up to its first NUL, or whole when it has none.
inline std::string netFieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// Fills a service record's game id, device id and user id from a queued record's identity.
template <typename Param> void copyNetIdentity(Param& param, const _cmd_identity& identity) {
    param.gameId = identity.gameId;
    DBT_CLIENT_LIB::CopyField(param.deviceId, DBT_CLIENT_LIB::DEVICE_ID_SIZE,
                              netFieldText(identity.devId, sizeof(identity.devId)).c_str());
    param.userId = identity.userId;
}
