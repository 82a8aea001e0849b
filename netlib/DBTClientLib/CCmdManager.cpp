/*
 * Builds the request frames of the client's commands, sends them and decodes the replies. A
 * command fills a FrameWriter, hands the frame to CmdSender and passes the raw reply to its Decode
 * method, which takes ownership of the reply and frees it. CmdSender reads the host and port that
 * init stored, so init has to succeed before a command is sent. GetInstance does this for the
 * shared object, whose pointer is guarded by a mutex; the commands themselves take no lock here.
 */
#include "CCmdManager.h"

#include "DBTClient.h"
#include "FrameExchange.h"
#include "DBTFrame.h"
#include "PubCore.h"
#include "PubUtf8.h"

#include <cstring>
#include <string>
#include <memory>
#include <mutex>

namespace DBT_CLIENT_LIB {
namespace {

std::mutex g_instanceMutex; // guards g_instance
// Made on demand and kept until DestroyInstanceForTests; callers get a plain pointer and must not
// delete it.
CCmdManager* g_instance = nullptr;

constexpr int kErrorByteSize = 1;

// Writes a request frame field by field, little-endian.
class FrameWriter {
public:
    // The trailing () zeroes the buffer, so bytes that are skipped go out as zeros. The put
    // methods do not check bounds: together they must write no more than bodyLength bytes, or they
    // run past the allocation.
    FrameWriter(uint32_t cmdId, int bodyLength)
        : m_size(PROTO_HEADER_SIZE + bodyLength), m_frame(new char[static_cast<size_t>(m_size)]()) {
        SProtoData head;
        head.cmdId = cmdId;
        head.bodyLength = static_cast<uint32_t>(bodyLength);
        DBTFramePutHeader(m_frame.get(), head);
        m_pos = PROTO_HEADER_SIZE;
    }
    void putByte(uint8_t v) { m_frame[m_pos++] = static_cast<char>(v); }
    void putInt(int32_t v) {
        pubcore::putLe32(m_frame.get() + m_pos, static_cast<uint32_t>(v));
        m_pos += 4;
    }
    void putText(const char* text, int size) {
        CopyField(m_frame.get() + m_pos, size, text);
        m_pos += size;
    }
    // The fields that open every body but the registration's.
    void putIdentity(int32_t gameId, const char* deviceId, int32_t userId) {
        putInt(gameId);
        putText(deviceId, DEVICE_ID_SIZE);
        putInt(userId);
    }
    void skip(int n) { m_pos += n; }
    [[nodiscard]] char* data() { return m_frame.get(); }
    [[nodiscard]] int size() const { return m_size; }

private:
    // Must stay declared before m_frame, because members are initialized in declaration order and
    // the allocation uses this size.
    int m_size;
    int m_pos = 0;
    std::unique_ptr<char[]> m_frame;
};

// Going through int8_t keeps the sign: a byte of 0xFF becomes -1, not 255. The body must hold at
// least one byte.
eErrCode errorByte(const char* body) {
    return static_cast<eErrCode>(static_cast<int8_t>(body[0]));
}

// Copies a text that is already no longer than the field can hold and zero-fills the rest.
void fillField(char* field, int size, const std::string& text) {
    std::memset(field, 0, static_cast<size_t>(size));
    std::memcpy(field, text.data(), std::min(text.size(), static_cast<size_t>(size - 1)));
}

} // namespace

// Copies a name so that a cut does not split a character. With a field of 32 bytes there is room
// for 31: a text of 30 ASCII letters followed by a three-byte character is 33 bytes long, so the
// letters are kept and the last character is dropped whole. A null text gives a field of zeros.
void CopyNameField(char* field, int size, const char* text) {
    if (size <= 0) {
        return;
    }
    constexpr size_t kLongestCharacter = 4;
    const size_t room = static_cast<size_t>(size - 1);
    // Enough of the text to see the whole character that would straddle the end of the field.
    std::string name = text ? std::string(text, strnlen(text, room + kLongestCharacter)) : std::string();
    if (name.size() > room) {
        const std::string whole = pubcore::utf8CutToBytes(name, room);
        // Cut at the last whole character when what stopped the cut is a character that does not
        // fit; a name broken before that is cut by bytes as before, and the service judges it.
        const bool stoppedByRoom =
            !pubcore::utf8CutToBytes(name.substr(whole.size()), kLongestCharacter).empty();
        name = stoppedByRoom ? whole : name.substr(0, room);
    }
    fillField(field, size, name);
}

// Zero-fills the field and copies at most size - 1 bytes, so the result is terminated; a null text
// leaves only zeros. Unlike CopyNameField it cuts by bytes and may split a character.
void CopyField(char* field, int size, const char* text) {
    if (size <= 0) {
        return;
    }
    std::memset(field, 0, static_cast<size_t>(size));
    if (text) {
        size_t n = strnlen(text, static_cast<size_t>(size - 1));
        std::memcpy(field, text, n);
    }
}

ICmdManager* ICmdManager::GetInterfaceInstance(const char* host, uint16_t port) {
    return CCmdManager::GetInstance(host, port);
}

// The host and port count only for the call that creates the object; later calls return it
// unchanged, whatever they pass. If init refuses the host, nothing is stored and a later call can
// try again.
CCmdManager* CCmdManager::GetInstance(const char* host, uint16_t port) {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance) {
        auto made = std::make_unique<CCmdManager>();
        if (!made->init(host, port)) {
            return nullptr;
        }
        g_instance = made.release();
    }
    return g_instance;
}

// Pointers handed out before this call dangle afterwards; the next GetInstance builds a new object
// with its own host and port.
void CCmdManager::DestroyInstanceForTests() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    delete g_instance;
    g_instance = nullptr;
}

bool CCmdManager::init(const char* host, uint16_t port) {
    if (!host || !*host) {
        return false;
    }
    CopyField(m_szHost, kHostSize, host);
    m_port = port;
    SWL_Init();
    return true;
}

// On true the reply must be an array from new[], since the Decode methods release it with
// delete[]. The local shared_ptr keeps the exchange alive until the call returns. Without an
// exchange, a DBTClient is made for this one command.
bool CCmdManager::CmdSender(char* frame, int length, char** reply, int* replyLength) {
    if (std::shared_ptr<FrameExchange> exchange = GetFrameExchange()) {
        return exchange->exchange(m_szHost, m_port, frame, length, reply, replyLength);
    }
    DBTClient client(m_szHost, m_port);
    return client.SendAndRecv(frame, length, reply, replyLength) == 1;
}

// Returns the new user's id, or 0 when the exchange fails or the reply is malformed. The body has
// no user id yet, so putIdentity cannot be used.
int CCmdManager::CreateUser(const SUserCreateParam& param) {
    FrameWriter w(CMD_CREATE_USER, CREATE_USER_BODY_SIZE);
    w.putInt(param.gameId);
    w.putText(param.deviceId, DEVICE_ID_SIZE);
    char* reply = nullptr;
    int replyLength = 0;
    if (!CmdSender(w.data(), w.size(), &reply, &replyLength)) {
        return 0;
    }
    return DecodeCreateUser(reply, replyLength);
}

eErrCode CCmdManager::ModifyUserName(const SUserInfo& param) {
    FrameWriter w(CMD_MODIFY_USER_NAME, USER_INFO_BODY_SIZE);
    w.putIdentity(param.gameId, param.deviceId, param.userId);
    w.putText(param.userName, USER_NAME_SIZE);
    char* reply = nullptr;
    int replyLength = 0;
    if (!CmdSender(w.data(), w.size(), &reply, &replyLength)) {
        return ERR_EXCHANGE_FAILED;
    }
    return DecodeEditUserName(reply, replyLength);
}

// Uploads one record per point and appends one result code per record to codes. An empty or
// oversized list is refused before anything is sent.
eErrCode CCmdManager::SetMissionPoints(const SPointSetParam& param, std::list<eErrCode>& codes) {
    // The entry count must fit the frame's 32-bit length; the upper bound keeps the body small.
    constexpr size_t kMaxEntries = (DBTClient::kMaxReplyLength - POINT_SET_HEAD_SIZE) / POINT_PER_TAB_SIZE;
    if (param.points.empty() || param.points.size() > kMaxEntries) {
        return ERR_INVALID_PARAM;
    }
    int entries = static_cast<int>(param.points.size());
    FrameWriter w(CMD_SET_MISSION_POINTS, POINT_SET_HEAD_SIZE + POINT_PER_TAB_SIZE * entries);
    w.putIdentity(param.gameId, param.deviceId, param.userId);
    for (const SPointPerTab& p : param.points) {
        w.putInt(p.value);
        w.putText(p.key, POINT_KEY_SIZE);
        w.putByte(static_cast<uint8_t>(p.flag));
        // Steps over three bytes, left zero, after the one-byte flag; without this the next record
        // would start too early.
        w.skip(3);
    }
    char* reply = nullptr;
    int replyLength = 0;
    if (!CmdSender(w.data(), w.size(), &reply, &replyLength)) {
        return ERR_EXCHANGE_FAILED;
    }
    return DecodeSetPoints(reply, replyLength, entries, codes);
}

eErrCode CCmdManager::SearchMyPostion(const SPointSearchMyPostion& param,
                                      std::list<SPointSearchMyPostionResult>& results) {
    FrameWriter w(CMD_SEARCH_MY_POSITION, SEARCH_MY_POSITION_BODY_SIZE);
    w.putIdentity(param.gameId, param.deviceId, param.userId);
    w.putText(param.key, SEARCH_KEY_SIZE);
    char* reply = nullptr;
    int replyLength = 0;
    if (!CmdSender(w.data(), w.size(), &reply, &replyLength)) {
        return ERR_EXCHANGE_FAILED;
    }
    return DecodeSearchMyPostion(reply, replyLength, results);
}

int CCmdManager::DecodeCreateUser(char* reply, int length) {
    // Takes ownership before any check, so each return path frees the reply. The body pointer
    // looks into this buffer and must not outlive the function.
    std::unique_ptr<char[]> owned(reply);
    int bodyLength = 0;
    const char* body = DBTFrameReplyBody(reply, length, CMD_CREATE_USER, &bodyLength);
    if (!body || bodyLength != 4) {
        return 0;
    }
    return static_cast<int32_t>(pubcore::getLe32(body));
}

eErrCode CCmdManager::DecodeEditUserName(char* reply, int length) {
    std::unique_ptr<char[]> owned(reply);
    int bodyLength = 0;
    const char* body = DBTFrameReplyBody(reply, length, CMD_MODIFY_USER_NAME, &bodyLength);
    if (!body || bodyLength != kErrorByteSize) {
        return ERR_EXCHANGE_FAILED;
    }
    return errorByte(body);
}

eErrCode CCmdManager::DecodeSetPoints(char* reply, int length, int entries, std::list<eErrCode>& codes) {
    std::unique_ptr<char[]> owned(reply);
    int bodyLength = 0;
    const char* body = DBTFrameReplyBody(reply, length, CMD_SET_MISSION_POINTS, &bodyLength);
    // The reply carries one byte per uploaded entry, so three entries need a body of exactly three
    // bytes. On a mismatch codes is left untouched.
    if (!body || bodyLength != entries) {
        return ERR_EXCHANGE_FAILED;
    }
    for (int i = 0; i < entries; ++i) {
        codes.push_back(errorByte(body + i));
    }
    // Success means only that the reply was well formed; whether each entry was accepted stands in
    // codes.
    return ERR_SUCCESS;
}

// The body's length tells its kind: one byte is an error code, a multiple of SEARCH_RESULT_SIZE is
// a list of rows. An empty body therefore succeeds and adds no rows. Rows are appended, so earlier
// contents of results stay.
eErrCode CCmdManager::DecodeSearchMyPostion(char* reply, int length,
                                            std::list<SPointSearchMyPostionResult>& results) {
    std::unique_ptr<char[]> owned(reply);
    int bodyLength = 0;
    const char* body = DBTFrameReplyBody(reply, length, CMD_SEARCH_MY_POSITION, &bodyLength);
    if (!body) {
        return ERR_EXCHANGE_FAILED;
    }
    if (bodyLength == kErrorByteSize) {
        return errorByte(body);
    }
    if (bodyLength % SEARCH_RESULT_SIZE != 0) {
        return ERR_EXCHANGE_FAILED;
    }
    for (int off = 0; off < bodyLength; off += SEARCH_RESULT_SIZE) {
        const char* r = body + off;
        SPointSearchMyPostionResult row;
        row.userId = static_cast<int32_t>(pubcore::getLe32(r));
        row.score = static_cast<int32_t>(pubcore::getLe32(r + 4));
        // The service's name field need not be terminated and need not be UTF-8: what is not
        // is replaced, then the name is cut at a whole character to fit ours, which always is.
        const std::string wire(r + 8, strnlen(r + 8, USER_NAME_SIZE));
        // A wire name may fill all USER_NAME_SIZE bytes without a terminator, one more than fits
        // here beside the closing zero. The cut comes after the replacing, so it measures the
        // bytes that are really stored.
        fillField(row.name, USER_NAME_SIZE,
                  pubcore::utf8CutToBytes(pubcore::utf8Sanitize(wire), USER_NAME_SIZE - 1));
        row.position = static_cast<int32_t>(pubcore::getLe32(r + 40));
        results.push_back(row);
    }
    return ERR_SUCCESS;
}

} // namespace DBT_CLIENT_LIB
