/*
 * Keeps waiting commands in order and merges a new one into those already waiting where it can.
 * push() offers the record to each queued one through fold(), and only what remains is appended or
 * dropped. Registrations own a heap command, so each path that discards one has to free it, while
 * pop() hands that ownership to the caller.
 */
#include "NetOperQueue.h"

#include "RankRules.h"

#include <algorithm>
#include <cstring>

namespace {

// strncmp stops at the first NUL, so leftover bytes behind a shorter id do not matter, and a field
// filled to its end is still compared within its size.
bool sameIdentity(const _cmd_identity& a, const _cmd_identity& b) {
    return a.gameId == b.gameId && a.userId == b.userId &&
           std::strncmp(a.devId, b.devId, sizeof(a.devId)) == 0;
}

bool sameTable(const _best_value& a, const _best_value& b) {
    return a.category == b.category && a.hurdle == b.hurdle && a.flag == b.flag &&
           std::strncmp(a.tableName, b.tableName, sizeof(a.tableName)) == 0;
}

int entryCount(int32_t count) {
    return std::clamp(count, 0, NET_MAX_BEST_VALUES);
}

} // namespace

NetOperQueue::~NetOperQueue() {
    clear();
}

// The pointer is cleared after the delete, so releasing the same record twice is harmless.
void NetOperQueue::release(_net_oper_cmd& cmd) {
    if (cmd.cmd == NET_OPER_GET_GAME_ID) {
        delete cmd.getGameId.continuationArg;
        cmd.getGameId.continuationArg = nullptr;
    }
}

bool NetOperQueue::fold(_net_oper_cmd& queued, _net_oper_cmd& incoming) {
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
        // The deferred commands are folded by the same rules. When only some score entries match,
        // those move into the queued command, and the incoming registration stays to carry the
        // rest.
        if (q.continuationArg && q.continuation == in.continuation && fold(*q.continuationArg, *in.continuationArg)) {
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
        // The whole record is replaced, so the newest success callback comes along with the name,
        // while the place in the queue stays that of the older rename.
        queued.modifyName = incoming.modifyName; // the newest name wins
        return true;
    case NET_OPER_SET_BESTVALUE: {
        _cmd_set_bestvalue& q = queued.setBestValue;
        _cmd_set_bestvalue& in = incoming.setBestValue;
        if (!sameIdentity(q.identity, in.identity)) {
            return false;
        }
        const int queuedCount = entryCount(q.count);
        int left = 0;
        for (int i = 0; i < entryCount(in.count); ++i) {
            const _best_value& e = in.entries[i];
            _best_value* match = nullptr;
            for (int k = 0; k < queuedCount && !match; ++k) {
                match = sameTable(q.entries[k], e) ? &q.entries[k] : nullptr;
            }
            if (match) {
                match->value = rankrules::keptValue(e.flag, match->value, e.value);
            } else {
                // Unmatched entries are packed to the front in place. With A, B and C incoming and
                // only B matched, A stays at 0, C moves to 1 and the count becomes 2. Since left
                // never passes i, no unread entry is overwritten.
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

NetOperQueue::PushResult NetOperQueue::push(const _net_oper_cmd& cmd) {
    // The copy is shallow: a registration's deferred command now belongs to the queue, and the
    // caller must not free it.
    _net_oper_cmd incoming = cmd;
    for (_net_oper_cmd& queued : m_records) {
        if (fold(queued, incoming)) {
            return PushResult::Folded;
        }
    }
    // Checked only after folding, so a full queue still takes in repeated requests.
    if (m_records.size() >= kMaxQueued) {
        release(incoming);
        return PushResult::Dropped;
    }
    m_records.push_back(incoming);
    return PushResult::Queued;
}

bool NetOperQueue::pop(_net_oper_cmd& out) {
    if (m_records.empty()) {
        return false;
    }
    out = m_records.front();
    m_records.pop_front();
    return true;
}

void NetOperQueue::clear() {
    for (_net_oper_cmd& c : m_records) {
        release(c);
    }
    m_records.clear();
}

void NetOperQueue::moveUser(int32_t from, int32_t to) {
    for (_net_oper_cmd& c : m_records) {
        // A registration has no identity of its own; the user id to change sits in the command it
        // defers, if it has one.
        _net_oper_cmd* target = c.cmd == NET_OPER_GET_GAME_ID ? c.getGameId.continuationArg : &c;
        if (target != nullptr) {
            if (_cmd_identity* id = identityOf(*target); id != nullptr && id->userId == from) {
                id->userId = to;
            }
        }
    }
}
