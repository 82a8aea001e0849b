/*
 * Turns one request frame into one reply frame, and calls the store only after the checks that
 * need nothing but the bytes. handle(), answerWithoutStore() and answerFromMemory() all run
 * dispatch() and differ in what they pass: a store and a gate, no store, or a store with
 * memoryOnly set. A Handled carries a reply, a refusal text or both, or else has needsStore set,
 * which tells the caller that the frame must go through a path that may use the store.
 * startRanking() hands a ranking to a channel and answers through a callback.
 */
#include "RankProtocol.h"

#include "DBTFrame.h"
#include "PubCore.h"
#include "PubUtf8.h"
#include "RankRules.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

using namespace DBT_CLIENT_LIB;

namespace rankd {
namespace {

// Offsets from the start of the body, whose first four bytes are the game id, unless noted
// otherwise.
constexpr int kDeviceOffset = 4;
constexpr int kUserOffset = 52;
constexpr int kTailOffset = 56; // name (command 2), key (command 12), entries (command 3)
constexpr int kFlagOffset = 20; // within an upload entry
constexpr int kKeyOffset = 4;   // within an upload entry

int32_t intAt(const char* p) {
    return static_cast<int32_t>(pubcore::getLe32(p));
}

// The text of a fixed field, or false when it has no terminator inside the field.
bool fieldText(const char* p, int size, std::string* out) {
    // The search stops at the field's end, so an unterminated field is never read into the one
    // after it.
    const void* end = std::memchr(p, '\0', static_cast<size_t>(size));
    if (!end) {
        return false;
    }
    out->assign(p, static_cast<const char*>(end));
    return true;
}

std::vector<char> replyFrame(uint32_t cmdId, const std::vector<char>& body) {
    return DBTFrameBuild(PROTO_KIND_REPLY, cmdId, body.data(), static_cast<int>(body.size()));
}

// An empty refusal text marks the request as served.
Handled answer(uint32_t cmdId, std::vector<char> body) {
    return Handled{replyFrame(cmdId, body), {}};
}

// An upload is answered with one byte for each entry, so refusing a whole upload repeats the code:
// three entries for another game get 3, 3, 3.
Handled refuse(uint32_t cmdId, RankError code, std::string why, size_t copies = 1) {
    return Handled{replyFrame(cmdId, std::vector<char>(copies, static_cast<char>(code))), std::move(why)};
}

void putInt(std::vector<char>& b, int32_t v) {
    char le[4];
    pubcore::putLe32(le, static_cast<uint32_t>(v));
    b.insert(b.end(), le, le + 4);
}

// The number before the next '_' of `rest`, which then starts after that '_'.
bool takeNumber(std::string_view& rest, int32_t* out) {
    // From "7_1_0_rank" this takes 7 and leaves "1_0_rank". On failure neither rest nor *out is
    // changed.
    const size_t underscore = rest.find('_');
    long long v = 0;
    if (underscore == std::string_view::npos ||
        !pubcore::parseIntStrict(rest.substr(0, underscore), INT32_MIN, INT32_MAX, v)) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    rest.remove_prefix(underscore + 1);
    return true;
}

// The game id and device id every request body starts with: a refusal when the game is another
// or the device field is unterminated (or empty, where the command needs one).
std::optional<Handled> checkCaller(uint32_t cmd, const char* what, const char* body, int32_t gameId,
                                   bool deviceRequired, size_t copies, std::string* device) {
    // Reads at fixed offsets without a length, so every command checks its body size before
    // calling this. An empty result means the request may go on.
    const int32_t game = intAt(body);
    if (game != gameId) {
        return refuse(cmd, RANK_ERR_WRONG_GAME, std::string(what) + ": game id " + std::to_string(game),
                      copies);
    }
    if (!fieldText(body + kDeviceOffset, DEVICE_ID_SIZE, device) || (deviceRequired && device->empty())) {
        return refuse(cmd, RANK_ERR_BAD_DEVICE,
                      std::string(what) +
                          (deviceRequired ? ": empty or unterminated device id" : ": unterminated device id"),
                      copies);
    }
    return std::nullopt;
}

} // namespace

// Accepts three numbers and a non-empty rest, each number followed by '_'. For game 7,
// "7_1_0_rank" leaves "rank" as the rest, and the six characters before it must equal the numbers
// printed back.
bool RankProtocol::isTableKey(const std::string& key, int32_t gameId) {
    std::string_view rest = key;
    int32_t game = 0;
    int32_t category = 0;
    int32_t hurdle = 0;
    if (!takeNumber(rest, &game) || !takeNumber(rest, &category) || !takeNumber(rest, &hurdle) ||
        rest.empty() || game != gameId) {
        return false;
    }
    const size_t pos = key.size() - rest.size();
    for (char c : rest) {
        // Only printable ASCII passes, without the space and without braces.
        if (c <= ' ' || c > '~' || c == '{' || c == '}') {
            return false;
        }
    }
    // One spelling per table: "7_01_0_rank" is not another name for "7_1_0_rank".
    char canonical[64];
    // Three numbers of at most 11 characters and three underscores make 36, so the buffer never
    // cuts the text short. For "7_01_0_rank" this gives "7_1_0_", which differs from the key's
    // "7_01_0_".
    std::snprintf(canonical, sizeof(canonical), "%d_%d_%d_", game, category, hurdle);
    return key.compare(0, pos, canonical) == 0;
}

bool RankProtocol::isDisplayName(const std::string& name) {
    // A name must be shorter than the field, so that it fits with its terminator when
    // rankingAnswer() sends it.
    if (name.empty() || name.size() >= static_cast<size_t>(USER_NAME_SIZE) || !pubcore::utf8IsValid(name)) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
        // U+0080 to U+009F, the second block of control characters.
        if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
            return false;
        }
    }
    return true;
}

// The full path: the store may write, and the gate is handed on to uploads for the tables they
// would create.
Handled RankProtocol::handle(const char* frame, int length, TableGate* gate) {
    return dispatch(frame, length, &m_store, gate);
}

// With no store, a malformed request gets its refusal at once and a well-formed one comes back
// with needsStore set.
Handled RankProtocol::answerWithoutStore(const char* frame, int length) const {
    return dispatch(frame, length, nullptr, nullptr);
}

// Answers rankings, and uploads that change nothing, without a write. Registrations and renames
// still come back with needsStore set.
Handled RankProtocol::answerFromMemory(const char* frame, int length) {
    if (!m_store.readsFromMemory()) {
        return answerWithoutStore(frame, length);
    }
    return dispatch(frame, length, &m_store, nullptr, true);
}

// Reads the header without a length check, so the frame must hold at least a whole header.
Handled RankProtocol::storeFailed(const char* frame, int length, std::string why) {
    SProtoData head = DBTFrameGetHeader(frame);
    size_t copies = 1;
    if (head.cmdId == CMD_SET_MISSION_POINTS && length > PROTO_HEADER_SIZE + POINT_SET_HEAD_SIZE) {
        // The same count as in setPoints(), so the client gets one byte for each entry it sent. A
        // remainder too small for one entry gives 0, which becomes a single byte below.
        copies = static_cast<size_t>((length - PROTO_HEADER_SIZE - POINT_SET_HEAD_SIZE) / POINT_PER_TAB_SIZE);
    }
    return refuse(head.cmdId, RANK_ERR_STORE_FAILED, std::move(why), copies > 0 ? copies : 1);
}

Handled RankProtocol::dispatch(const char* frame, int length, RankStore* store, TableGate* gate,
                               bool memoryOnly) const {
    // Without a whole header there is no command id to answer under, so the reply stays empty.
    if (length < PROTO_HEADER_SIZE) {
        return Handled{{}, "frame shorter than its header"};
    }
    SProtoData head = DBTFrameGetHeader(frame);
    const char* body = frame + PROTO_HEADER_SIZE;
    const int bodyLength = length - PROTO_HEADER_SIZE;
    if (head.kind != PROTO_KIND_REQUEST) {
        return refuse(head.cmdId, RANK_ERR_BAD_FRAME,
                      "header kind " + std::to_string(head.kind) + " is not a request");
    }
    // The length is at least 0 after the check above, so the cast cannot wrap.
    if (head.bodyLength != static_cast<uint32_t>(bodyLength)) {
        return refuse(head.cmdId, RANK_ERR_BAD_FRAME,
                      "header announces " + std::to_string(head.bodyLength) + " body bytes, frame has " +
                          std::to_string(bodyLength));
    }
    switch (head.cmdId) {
    case CMD_CREATE_USER:
        return createUser(body, bodyLength, store, memoryOnly);
    case CMD_MODIFY_USER_NAME:
        return modifyName(body, bodyLength, store, memoryOnly);
    case CMD_SET_MISSION_POINTS:
        return setPoints(body, bodyLength, store, gate, memoryOnly);
    case CMD_SEARCH_MY_POSITION:
        // Takes no memoryOnly flag because a ranking writes nothing, and answerFromMemory() passes
        // a store only if that store reads from memory.
        return searchPosition(body, bodyLength, store);
    default:
        return refuse(head.cmdId, RANK_ERR_UNKNOWN_COMMAND, "unknown command " + std::to_string(head.cmdId));
    }
}

Handled RankProtocol::createUser(const char* body, int length, RankStore* store, bool memoryOnly) const {
    constexpr uint32_t cmd = CMD_CREATE_USER;
    if (length != CREATE_USER_BODY_SIZE) {
        return refuse(cmd, RANK_ERR_BAD_LENGTH, "register: body of " + std::to_string(length) + " bytes");
    }
    std::string device;
    if (auto refused = checkCaller(cmd, "register", body, m_gameId, true, 1, &device)) {
        return *refused;
    }
    // Stops here even when a store is given with memoryOnly, since a registration may have to
    // write.
    if (!store || memoryOnly) {
        return Handled{{}, {}, true};
    }
    int32_t id = store->registerDevice(m_gameId, device);
    // An id of 0 is how the store reports failure, so it is never sent to the client as a user id.
    if (id == 0) {
        return refuse(cmd, RANK_ERR_STORE_FAILED, "register: storage failed");
    }
    std::vector<char> out;
    putInt(out, id);
    return answer(cmd, out);
}

Handled RankProtocol::modifyName(const char* body, int length, RankStore* store, bool memoryOnly) const {
    constexpr uint32_t cmd = CMD_MODIFY_USER_NAME;
    if (length != USER_INFO_BODY_SIZE) {
        return refuse(cmd, RANK_ERR_BAD_LENGTH, "rename: body of " + std::to_string(length) + " bytes");
    }
    std::string device;
    if (auto refused = checkCaller(cmd, "rename", body, m_gameId, true, 1, &device)) {
        return *refused;
    }
    int32_t user = intAt(body + kUserOffset);
    std::string name;
    // The refusal text gives the user id and leaves out the bytes that failed the check.
    if (!fieldText(body + kTailOffset, USER_NAME_SIZE, &name) || !isDisplayName(name)) {
        return refuse(cmd, RANK_ERR_BAD_NAME,
                      "rename: user " + std::to_string(user) + " sent an invalid name");
    }
    if (!store || memoryOnly) {
        return Handled{{}, {}, true};
    }
    StoreStatus owner = store->checkOwner(m_gameId, user, device);
    // The name changes only once ownership is confirmed. The result then replaces the first
    // status, so that one switch answers for both calls.
    if (owner == StoreStatus::Ok) {
        owner = store->rename(m_gameId, user, name);
    }
    switch (owner) {
    case StoreStatus::Ok:
        return answer(cmd, {static_cast<char>(RANK_OK)});
    case StoreStatus::NotOwner:
        return refuse(cmd, RANK_ERR_NOT_OWNER,
                      "rename: user " + std::to_string(user) + " is not this device's");
    default:
        return refuse(cmd, RANK_ERR_STORE_FAILED, "rename: storage failed");
    }
}

Handled RankProtocol::setPoints(const char* body, int length, RankStore* store, TableGate* gate,
                                bool memoryOnly) const {
    constexpr uint32_t cmd = CMD_SET_MISSION_POINTS;
    // At least one entry is required, and the rest of the body must divide into whole entries.
    // This keeps every read in the loop below inside the body.
    if (length < POINT_SET_HEAD_SIZE + POINT_PER_TAB_SIZE ||
        (length - POINT_SET_HEAD_SIZE) % POINT_PER_TAB_SIZE != 0) {
        return refuse(cmd, RANK_ERR_BAD_LENGTH, "upload: body of " + std::to_string(length) + " bytes");
    }
    const size_t entries = static_cast<size_t>((length - POINT_SET_HEAD_SIZE) / POINT_PER_TAB_SIZE);
    std::string device;
    if (auto refused = checkCaller(cmd, "upload", body, m_gameId, true, entries, &device)) {
        return *refused;
    }
    int32_t user = intAt(body + kUserOffset);
    // Unlike a rename, an upload goes on when memoryOnly is set, because a score that changes
    // nothing needs no write.
    if (!store) {
        return Handled{{}, {}, true};
    }
    StoreStatus owner = store->checkOwner(m_gameId, user, device);
    if (owner == StoreStatus::NotOwner) {
        return refuse(cmd, RANK_ERR_NOT_OWNER,
                      "upload: user " + std::to_string(user) + " is not this device's", entries);
    }
    if (owner != StoreStatus::Ok) {
        return refuse(cmd, RANK_ERR_STORE_FAILED, "upload: storage failed", entries);
    }
    Handled out;
    std::vector<char> codes;
    // Entries are judged one by one: a refused entry does not stop those after it, and the codes
    // keep the order of the entries.
    for (size_t i = 0; i < entries; ++i) {
        const char* e = body + POINT_SET_HEAD_SIZE + i * POINT_PER_TAB_SIZE;
        int32_t value = intAt(e);
        std::string key;
        RankError code = RANK_OK;
        const char flag = e[kFlagOffset];
        if (!fieldText(e + kKeyOffset, POINT_KEY_SIZE, &key) || !isTableKey(key, m_gameId)) {
            code = RANK_ERR_BAD_KEY;
        } else if (!rankrules::isKnownFlag(flag)) {
            code = RANK_ERR_BAD_FLAG;
        } else {
            std::optional<StoreStatus> status;
            if (memoryOnly) {
                // An empty result means that this entry cannot be settled without a write. The
                // codes gathered so far are dropped, and the later run starts again from the first
                // entry.
                status = store->submitWithoutWrite(key, flag == rankrules::kHigherBetter, user, value);
                if (!status) {
                    return Handled{{}, {}, true}; // a write: the whole upload goes to the store
                }
            } else {
                status = store->submit(key, flag == rankrules::kHigherBetter, user, value, gate);
            }
            switch (*status) {
            case StoreStatus::Ok:
                break;
            case StoreStatus::OrderMismatch:
                code = RANK_ERR_ORDER_MISMATCH;
                break;
            case StoreStatus::TooManyTables:
                code = RANK_ERR_TOO_MANY_TABLES;
                break;
            case StoreStatus::NoBudget:
                code = RANK_ERR_BUSY;
                break;
            default:
                code = RANK_ERR_STORE_FAILED;
                break;
            }
        }
        // Only the first refused entry is described, with its index counted from 0, while the
        // reply still carries every code.
        if (code != RANK_OK && out.refusal.empty()) {
            out.refusal = "upload: user " + std::to_string(user) + " entry " + std::to_string(i) +
                          " refused with " + std::to_string(code);
            if (code == RANK_ERR_TOO_MANY_TABLES) {
                // The gate is null on the memory path, so its cap is read only when there is one.
                out.refusal += ": new table " + key + " past the cap of " +
                               std::to_string(gate ? gate->maxTables() : 0) + " tables";
            } else if (code == RANK_ERR_BUSY) {
                out.refusal += ": new table " + key + ", the new-state budget of the address is spent";
            }
        }
        codes.push_back(static_cast<char>(code));
    }
    out.reply = replyFrame(cmd, codes);
    return out;
}

Handled RankProtocol::searchPosition(const char* body, int length, RankStore* store) const {
    constexpr uint32_t cmd = CMD_SEARCH_MY_POSITION;
    if (length != SEARCH_MY_POSITION_BODY_SIZE) {
        return refuse(cmd, RANK_ERR_BAD_LENGTH, "ranking: body of " + std::to_string(length) + " bytes");
    }
    std::string device;
    if (auto refused = checkCaller(cmd, "ranking", body, m_gameId, false, 1, &device)) {
        return *refused;
    }
    std::string key;
    if (!fieldText(body + kTailOffset, SEARCH_KEY_SIZE, &key) || !isTableKey(key, m_gameId)) {
        return refuse(cmd, RANK_ERR_BAD_KEY, "ranking: not a score-table key of this game");
    }
    if (!store) {
        return Handled{{}, {}, true};
    }
    // The table is public; only the owner of the id gets its own row marked in.
    int32_t user = intAt(body + kUserOffset);
    // User 0 stands for no own row. A caller without a device id, or with a user id it does not
    // own, still gets the table, and only a storage failure ends the request.
    if (user != 0 && !device.empty()) {
        StoreStatus owner = store->checkOwner(m_gameId, user, device);
        if (owner == StoreStatus::Failed) {
            return refuse(cmd, RANK_ERR_STORE_FAILED, "ranking: storage failed");
        }
        if (owner != StoreStatus::Ok) {
            user = 0;
        }
    } else {
        user = 0;
    }
    std::vector<RankRow> rows;
    if (!store->around(m_gameId, key, user, rows)) {
        return refuse(cmd, RANK_ERR_STORE_FAILED, "ranking: storage failed");
    }
    return rankingAnswer(rows);
}

// Each row is the user id, the score, the name in its fixed-size field and the position, in that
// order. No rows give a reply with an empty body, which is not a refusal.
Handled RankProtocol::rankingAnswer(const std::vector<RankRow>& rows) {
    std::vector<char> out;
    out.reserve(rows.size() * SEARCH_RESULT_SIZE);
    for (const RankRow& r : rows) {
        putInt(out, r.userId);
        putInt(out, r.score);
        char name[USER_NAME_SIZE];
        CopyField(name, USER_NAME_SIZE, r.name.c_str());
        out.insert(out.end(), name, name + USER_NAME_SIZE);
        putInt(out, r.position);
    }
    return answer(CMD_SEARCH_MY_POSITION, out);
}

// Returns false without calling done when the frame is no ranking or can be answered without the
// store, so the caller must then answer it another way.
bool RankProtocol::startRanking(const char* frame, int length, RankChannel& channel,
                                std::function<void(Handled)> done) const {
    // The length is tested first because reading the header needs a whole one. The run without a
    // store then applies all of searchPosition()'s checks, and needsStore tells that they passed.
    if (length < PROTO_HEADER_SIZE || DBTFrameGetHeader(frame).cmdId != CMD_SEARCH_MY_POSITION ||
        !answerWithoutStore(frame, length).needsStore) {
        return false;
    }
    // The request is well formed (as searchPosition checks it before the store).
    const char* body = frame + PROTO_HEADER_SIZE;
    std::string device;
    std::string key;
    // The results are ignored because both fields were found terminated in the check above.
    fieldText(body + kDeviceOffset, DEVICE_ID_SIZE, &device);
    fieldText(body + kTailOffset, SEARCH_KEY_SIZE, &key);
    // No ownership is checked here: the user id goes to the channel together with the device id.
    const int32_t user = device.empty() ? 0 : intAt(body + kUserOffset);
    // The callback owns done and does not capture this, so it does not depend on this object when
    // it runs.
    RankChannel::Done answered = [done = std::move(done)](bool ok, std::vector<RankRow>& rows) {
        done(ok ? rankingAnswer(rows)
                : refuse(CMD_SEARCH_MY_POSITION, RANK_ERR_STORE_FAILED, "ranking: storage failed"));
    };
    return channel.around(m_gameId, key, user, device, answered);
}

} // namespace rankd
