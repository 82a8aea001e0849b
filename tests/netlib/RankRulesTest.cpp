// The rules of a score table: better by the comparison flag, and competition positions.
#include "RankRules.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace rankrules;

namespace {

TEST(RankRules, BetterByTheFlagAndTheValueAQueueKeeps) {
    struct Case {
        char flag;
        int32_t candidate;
        int32_t incumbent;
        bool better;
        int32_t kept; // keptValue(flag, candidate as the waiting one, incumbent as the newer)
    };
    // For '1', a waiting 400 loses to a newer 500, so 500 is kept; for '0' the lower value is. An
    // unknown flag keeps the newer value whichever is larger. The INT32 limits catch keys made by
    // plain negation, since -INT32_MIN does not fit.
    const Case cases[] = {
        {'1', 500, 400, true, 500},   {'1', 400, 500, false, 500},  {'1', 500, 500, false, 500},
        {'0', 400, 500, true, 400},   {'0', 500, 400, false, 400},  {'0', 500, 500, false, 500},
        {'2', 500, 400, false, 400},  {'\0', 400, 500, false, 500}, // unknown flags: nothing is better
        {'1', INT32_MIN, INT32_MAX, false, INT32_MAX},              {'0', INT32_MIN, INT32_MAX, true, INT32_MIN},
        {'1', INT32_MAX, INT32_MIN, true, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << static_cast<int>(c.flag) << " " << c.candidate << " vs "
                                        << c.incumbent);
        EXPECT_EQ(isBetter(c.flag, c.candidate, c.incumbent), c.better);
        EXPECT_EQ(keptValue(c.flag, c.candidate, c.incumbent), c.kept);
        // Sort keys need a direction, which unknown flags do not have.
        if (isKnownFlag(c.flag)) {
            const bool higher = c.flag == kHigherBetter;
            // A smaller key means a better value, and equal values give equal keys, so a tie is
            // not better either way. The key must also convert back to the exact value.
            EXPECT_EQ(sortKey(higher, c.candidate) < sortKey(higher, c.incumbent), c.better);
            EXPECT_EQ(valueOfKey(higher, sortKey(higher, c.candidate)), c.candidate);
        }
    }
}

TEST(RankRules, CompetitionPositionsShareTiesAndRestartAtEachRun) {
    struct Case {
        const char* what;
        std::vector<PlacedValue> rows;
        int32_t firstOfRun; // what the store counts for a run that does not start at place 0
        std::vector<int32_t> positions;
    };
    // A new value gets its place plus one, and ties repeat the position above: after three rows at
    // 2, place 4 becomes 5. In the third case places jump from 2 to 10, so the store's 9 is used
    // and shared by the tie, then place 12 gives 13. In the fourth, place 3 follows directly and
    // the 99 must not appear.
    const Case cases[] = {
        {"one run with a tie of three", {{0, 900}, {1, 500}, {2, 500}, {3, 500}, {4, 100}}, 0, {1, 2, 2, 2, 5}},
        {"everyone tied", {{0, 7}, {1, 7}, {2, 7}}, 0, {1, 1, 1}},
        {"a second run starts with the store's count",
         {{0, 900}, {1, 800}, {2, 800}, {10, 300}, {11, 300}, {12, 200}},
         9,
         {1, 2, 2, 9, 9, 13}},
        {"a run right after the head goes on from it", {{0, 900}, {1, 800}, {2, 800}, {3, 800}}, 99, {1, 2, 2, 2}},
        {"a lone row far down", {{41, 5}}, 30, {30}},
        {"nothing", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<size_t> asked;
        // Stands in for the store's count and notes which rows were asked about.
        const std::vector<int32_t> got = competitionPositions(c.rows, [&](size_t i) {
            asked.push_back(i);
            return c.firstOfRun;
        });
        EXPECT_EQ(got, c.positions);
        for (size_t i : asked) {
            EXPECT_NE(c.rows[i].place, 0) << "a run at place 0 is position 1 without asking";
        }
    }
}

} // namespace
