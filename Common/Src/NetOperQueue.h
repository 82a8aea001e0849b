// The network worker's queue of command records, without threads or sockets: first in, first
// out, bounded, and folding a record into a queued one that already asks the same of the service.
// Not locked: its owner guards it.
#pragma once
#include "NetOperCmd.h"

#include <cstddef>
#include <deque>

class NetOperQueue {
public:
    // The queue never holds more records than this.
    static constexpr size_t kMaxQueued = 64;

    enum class PushResult { Queued, Folded, Dropped };

    NetOperQueue() = default;
    ~NetOperQueue();
    NetOperQueue(const NetOperQueue&) = delete;
    NetOperQueue& operator=(const NetOperQueue&) = delete;

    // Queues a copy of the record, or folds it into the queued records: score entries of the
    // same table keep the better value (entries without a match stay in a new record), a rename
    // the newest name, a repeated ranking request or registration goes. A record that still
    // finds kMaxQueued records waiting is dropped, with the deferred command it owns.
    PushResult push(const _net_oper_cmd& cmd);
    // Takes the first record; false when none waits.
    bool pop(_net_oper_cmd& out);
    [[nodiscard]] size_t size() const { return m_records.size(); }
    [[nodiscard]] bool empty() const { return m_records.empty(); }
    [[nodiscard]] const _net_oper_cmd& at(size_t i) const { return m_records[i]; }
    // Drops every record and the deferred commands they own.
    void clear();
    // Queued records (and the commands waiting in registrations) of user `from` go to user `to`.
    void moveUser(int32_t from, int32_t to);

    // Folds what `incoming` asks into `queued` where the two ask the same of the service; true
    // when nothing of `incoming` is left to queue. Score entries folded away leave `incoming`;
    // a registration folded away frees the deferred command it owned.
    static bool fold(_net_oper_cmd& queued, _net_oper_cmd& incoming);
    // Frees the deferred command a registration record owns (none for other kinds).
    static void release(_net_oper_cmd& cmd);

private:
    std::deque<_net_oper_cmd> m_records;
};
