// The network worker's queue on its own: what folds into a queued record, what stays apart, and
// the bound.
#include "NetOperQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Zeroes the whole record, so counts start at 0, text is terminated and an unset continuationArg
// is null. The last matters because the queue frees what that pointer holds.
_net_oper_cmd blank(int32_t kind) {
    _net_oper_cmd c;
    std::memset(&c, 0, sizeof(c));
    c.cmd = kind;
    return c;
}

// The user id is the part the tests vary: records that differ only in it must not fold.
_cmd_identity player(int32_t userId = 1001) {
    _cmd_identity id{};
    id.gameId = 7;
    id.userId = userId;
    std::strcpy(id.devId, "dev-1");
    return id;
}

struct Entry {
    int32_t category;
    int32_t value;
    char flag;
};

// count serves as the write index and ends as the number of entries. Nothing checks it against the
// array, so keep the lists short. Fields not set here stay zero from blank().
_net_oper_cmd scores(const std::vector<Entry>& entries, int32_t userId = 1001) {
    _net_oper_cmd c = blank(NET_OPER_SET_BESTVALUE);
    c.setBestValue.identity = player(userId);
    for (const Entry& e : entries) {
        _best_value& v = c.setBestValue.entries[c.setBestValue.count++];
        v.category = e.category;
        v.value = e.value;
        v.flag = e.flag;
        std::strcpy(v.tableName, "rank");
    }
    return c;
}

// Category and hurdle are set apart because a difference in either one makes it another question.
_net_oper_cmd ranking(int32_t category, int32_t hurdle, int32_t userId = 1001) {
    _net_oper_cmd c = blank(NET_OPER_GET_MY_POSITION);
    c.getMyPosition.identity = player(userId);
    c.getMyPosition.category = category;
    c.getMyPosition.hurdle = hurdle;
    std::strcpy(c.getMyPosition.tableName, "rank");
    return c;
}

// Copied without a length check, so the name has to fit the record's field.
_net_oper_cmd rename(const char* name, int32_t userId = 1001) {
    _net_oper_cmd c = blank(NET_OPER_MODIFY_USERNAME);
    c.modifyName.identity = player(userId);
    std::strcpy(c.modifyName.name, name);
    return c;
}

// "category:value" of every score entry of a record, in order.
std::string entriesOf(const _net_oper_cmd& c) {
    std::string out;
    for (int i = 0; i < c.setBestValue.count; ++i) {
        out += (i > 0 ? " " : "") + std::to_string(c.setBestValue.entries[i].category) + ":" +
               std::to_string(c.setBestValue.entries[i].value);
    }
    return out;
}

// Each case pushes two records into a fresh queue and checks three things: the result of the
// second push, the number of records left and, for scores, the entries they hold.
TEST(NetOperQueue, FoldsWhatAsksTheSameAndKeepsApartWhatDoesNot) {
    using R = NetOperQueue::PushResult;
    struct Case {
        const char* what;
        _net_oper_cmd first;
        _net_oper_cmd second;
        R result;        // of the second push
        size_t queued;   // records afterwards
        std::string out; // entries of the first and (when queued) the second score record
    };
    // Flag '1' keeps the higher value and '0' the lower. In the partial fold, 2:40 replaces the
    // queued 2:10, 0:100 loses to 0:500, and 3:9 finds no partner. One entry is left over, so the
    // push counts as Queued and the second record holds just "3:9".
    const Case cases[] = {
        {"the better of two values, higher is better", scores({{0, 500, '1'}}), scores({{0, 700, '1'}}), R::Folded,
         1, "0:700"},
        {"a worse value leaves the queued one", scores({{0, 500, '1'}}), scores({{0, 300, '1'}}), R::Folded, 1,
         "0:500"},
        {"lower is better", scores({{1, 500, '0'}}), scores({{1, 300, '0'}}), R::Folded, 1, "1:300"},
        {"another table stays apart", scores({{0, 500, '1'}}), scores({{1, 300, '1'}}), R::Queued, 2,
         "0:500 | 1:300"},
        {"another flag is another table", scores({{0, 500, '1'}}), scores({{0, 300, '0'}}), R::Queued, 2,
         "0:500 | 0:300"},
        {"only some entries fold: the rest is queued on its own", scores({{0, 500, '1'}, {2, 10, '1'}}),
         scores({{2, 40, '1'}, {3, 9, '1'}, {0, 100, '1'}}), R::Queued, 2, "0:500 2:40 | 3:9"},
        {"another player's scores stay apart", scores({{0, 500, '1'}}), scores({{0, 700, '1'}}, 1002), R::Queued,
         2, "0:500 | 0:700"},
        {"a repeated ranking request goes", ranking(0, 0), ranking(0, 0), R::Folded, 1, ""},
        {"a ranking of another hurdle is asked too", ranking(0, 0), ranking(0, 1), R::Queued, 2, ""},
        {"a ranking of another mode is asked too", ranking(0, 0), ranking(1, 0), R::Queued, 2, ""},
        {"a rename keeps the newest name", rename("old"), rename("new"), R::Folded, 1, ""},
        {"another player's rename stays apart", rename("old"), rename("new", 1002), R::Queued, 2, ""},
        {"kinds never fold", ranking(0, 0), scores({{0, 1, '1'}}), R::Queued, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetOperQueue queue;
        ASSERT_EQ(queue.push(c.first), R::Queued);
        EXPECT_EQ(queue.push(c.second), c.result);
        ASSERT_EQ(queue.size(), c.queued);
        // The text is compared only when the first record holds scores, so the other cases leave
        // it empty. A second record is added after " | " only if it holds scores too.
        if (c.first.cmd == NET_OPER_SET_BESTVALUE) {
            std::string out = entriesOf(queue.at(0));
            if (c.queued == 2 && queue.at(1).cmd == NET_OPER_SET_BESTVALUE) {
                out += " | " + entriesOf(queue.at(1));
            }
            EXPECT_EQ(out, c.out);
        }
        // Folded says only that one record is left; this shows that the newer name is the one that
        // survived.
        if (c.first.cmd == NET_OPER_MODIFY_USERNAME && c.queued == 1) {
            EXPECT_STREQ(queue.at(0).modifyName.name, "new");
        }
    }
}

// A registration may own a second record that waits for the new id. Whether two registrations fold
// therefore depends on the device and on whether the waiting records can fold as well.
TEST(NetOperQueue, ARegistrationFoldsWithTheCommandItCarries) {
    // The waiting record must come from new, or be null: the queue takes it over on every push,
    // whatever the result.
    auto registration = [](_net_oper_cmd* waiting, const char* device = "dev-1") {
        _net_oper_cmd c = blank(NET_OPER_GET_GAME_ID);
        std::strcpy(c.getGameId.devId, device);
        c.getGameId.continuation = [](void*) { return 0; };
        c.getGameId.continuationArg = waiting;
        return c;
    };
    NetOperQueue queue;
    ASSERT_EQ(queue.push(registration(new _net_oper_cmd(scores({{0, 500, '1'}})))), NetOperQueue::PushResult::Queued);
    // The same registration waiting with a better score: one registration, the better score.
    EXPECT_EQ(queue.push(registration(new _net_oper_cmd(scores({{0, 900, '1'}})))), NetOperQueue::PushResult::Folded);
    // Without a waiting command it asks nothing new.
    EXPECT_EQ(queue.push(registration(nullptr)), NetOperQueue::PushResult::Folded);
    // Waiting with a ranking request, which the queued one does not carry: queued apart.
    EXPECT_EQ(queue.push(registration(new _net_oper_cmd(ranking(0, 0)))), NetOperQueue::PushResult::Queued);
    EXPECT_EQ(queue.push(registration(nullptr, "dev-2")), NetOperQueue::PushResult::Queued);
    // Left are dev-1 with the score, dev-1 with the ranking request and dev-2 with nothing
    // waiting.
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(entriesOf(*queue.at(0).getGameId.continuationArg), "0:900");
    _net_oper_cmd first;
    // pop hands the record and the waiting command it owns to the caller, so release has to follow
    // or that command leaks.
    ASSERT_TRUE(queue.pop(first));
    NetOperQueue::release(first);
    EXPECT_EQ(queue.size(), 2u); // the rest, with what they own, go with the queue
}

TEST(NetOperQueue, AFullQueueDropsTheNewRecordWithWhatItOwns) {
    NetOperQueue queue;
    for (size_t i = 0; i < NetOperQueue::kMaxQueued; ++i) {
        // Each category differs, so no two requests fold and the queue really reaches its bound.
        ASSERT_EQ(queue.push(ranking(static_cast<int32_t>(i), 0)), NetOperQueue::PushResult::Queued);
    }
    // Still folded when it matches a queued one; dropped when it would be one more.
    EXPECT_EQ(queue.push(ranking(3, 0)), NetOperQueue::PushResult::Folded);
    // No registration is queued to fold with, so this one would be one more record and is dropped.
    _net_oper_cmd registration = blank(NET_OPER_GET_GAME_ID);
    registration.getGameId.continuationArg = new _net_oper_cmd(ranking(0, 0)); // freed by the drop
    EXPECT_EQ(queue.push(registration), NetOperQueue::PushResult::Dropped);
    EXPECT_EQ(queue.size(), NetOperQueue::kMaxQueued);
    _net_oper_cmd first;
    ASSERT_TRUE(queue.pop(first));
    EXPECT_EQ(first.getMyPosition.category, 0); // first in, first out
    // Empties the queue in one step; pop then reports false instead of waiting for a record.
    queue.clear();
    EXPECT_FALSE(queue.pop(first));
}

} // namespace
