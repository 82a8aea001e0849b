// The ranking service's command protocol as seen by the client: parameter and result records,
// result codes, and the interface whose single instance runs each command as one exchange.
#pragma once
#include <cstdint>
#include <list>

namespace DBT_CLIENT_LIB {

// Result of a service command. Values other than these are service codes passed through.
enum eErrCode : int32_t {
    ERR_SUCCESS = 0,
    ERR_EXCHANGE_FAILED = 5, // no connection, time-out, or a malformed reply
    ERR_INVALID_PARAM = 7,   // refused before sending
    // Passed through from the service: the user id is unknown to it (its store lost the player)
    // or belongs to another device.
    ERR_NOT_OWNER = 6,
};

inline constexpr int DEVICE_ID_SIZE = 48;
inline constexpr int USER_NAME_SIZE = 32;
inline constexpr int POINT_KEY_SIZE = 16;  // score-table key in an upload entry
inline constexpr int SEARCH_KEY_SIZE = 32; // score-table key of a ranking request

// Frame header, 12 bytes on the wire (little-endian).
struct SProtoData {
    uint8_t byte0 = 0;
    uint8_t byte1 = 1;
    uint16_t kind = 1;
    uint32_t cmdId = 0;
    uint32_t bodyLength = 0;
};
inline constexpr int PROTO_HEADER_SIZE = 12;
inline constexpr uint16_t PROTO_KIND_REQUEST = 1;
inline constexpr uint16_t PROTO_KIND_REPLY = 0x1001;

enum eCmdId : uint32_t {
    CMD_CREATE_USER = 1,
    CMD_MODIFY_USER_NAME = 2,
    CMD_SET_MISSION_POINTS = 3,
    CMD_SEARCH_MY_POSITION = 12,
};

struct SUserCreateParam {
    int32_t gameId = 0;
    char deviceId[DEVICE_ID_SIZE] = {};
};

struct SUserInfo {
    int32_t gameId = 0;
    char deviceId[DEVICE_ID_SIZE] = {};
    int32_t userId = 0;
    char userName[USER_NAME_SIZE] = {};
};

struct SPointPerTab {
    int32_t value = 0;
    char key[POINT_KEY_SIZE] = {};
    char flag = '1'; // '1': higher is better, '0': lower is better
};

struct SPointSetParam {
    int32_t gameId = 0;
    char deviceId[DEVICE_ID_SIZE] = {};
    int32_t userId = 0;
    std::list<SPointPerTab> points;
};

struct SPointSearchMyPostion {
    int32_t gameId = 0;
    char deviceId[DEVICE_ID_SIZE] = {};
    int32_t userId = 0;
    char key[SEARCH_KEY_SIZE] = {};
};

struct SPointSearchMyPostionResult {
    int32_t userId = 0;
    int32_t score = 0;
    char name[USER_NAME_SIZE] = {};
    int32_t position = 0; // rows below 1 are not shown
};

// Byte sizes of the wire bodies.
inline constexpr int CREATE_USER_BODY_SIZE = 52;
inline constexpr int USER_INFO_BODY_SIZE = 88;
inline constexpr int POINT_SET_HEAD_SIZE = 56;
inline constexpr int POINT_PER_TAB_SIZE = 24;
inline constexpr int SEARCH_MY_POSITION_BODY_SIZE = 88;
inline constexpr int SEARCH_RESULT_SIZE = 44;

class ICmdManager {
public:
    virtual ~ICmdManager() = default;
    // The new user id, or 0 on any failure.
    virtual int CreateUser(const SUserCreateParam& param) = 0;
    virtual eErrCode ModifyUserName(const SUserInfo& param) = 0;
    // Appends one code per entry to `codes`.
    virtual eErrCode SetMissionPoints(const SPointSetParam& param, std::list<eErrCode>& codes) = 0;
    // Appends the rows to `results`.
    virtual eErrCode SearchMyPostion(const SPointSearchMyPostion& param,
                                     std::list<SPointSearchMyPostionResult>& results) = 0;

    // The process's single instance, created by the first call (later arguments are ignored);
    // null while the host text is empty.
    static ICmdManager* GetInterfaceInstance(const char* host, uint16_t port);
};

// Copies at most size - 1 characters and zero-fills the rest of the field.
void CopyField(char* field, int size, const char* text);
// The same for a player's name: a UTF-8 name too long for the field is cut at the last whole
// character that fits.
void CopyNameField(char* field, int size, const char* text);

} // namespace DBT_CLIENT_LIB
