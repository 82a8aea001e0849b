/*
 * Checks the general helpers for sleeping, dates, parsing, text, random numbers, ticks and
 * threads. Some exist in two copies, one in DBT_CLIENT_LIB, and the cases pin down where the two
 * differ or agree.
 */
#include "DBT_PUB_Func.h"
#include "PUB_Func.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace {
// Uses the steady clock, so a change of the system time cannot distort the result. Part
// milliseconds are cut off.
template <typename F> long elapsedMs(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}
} // namespace

TEST(PubFunc, SleepZeroDiffersBetweenTheTwoCopies) {
    EXPECT_GE(elapsedMs([] { PUB_Sleep(0); }), 19);
    EXPECT_LT(elapsedMs([] { DBT_CLIENT_LIB::PUB_Sleep(0); }), 15);
    EXPECT_GE(elapsedMs([] { PUB_Sleep(1100); }), 1099);
}

TEST(PubFunc, DayIntervalCountsUtcBoundariesAndSecondsIntervalIsInSeconds) {
    const time_t day = 20000L * 86400L; // a UTC midnight
    // Two seconds apart but across midnight counts as 1 day; the next check spans nearly 24 hours
    // within one day and counts as 0.
    EXPECT_EQ(PUB_TimeIntervalDay(day - 1, day + 1), 1);
    EXPECT_EQ(PUB_TimeIntervalDay(day + 1, day + 86399), 0);
    EXPECT_EQ(DBT_CLIENT_LIB::PUB_TimeIntervalDay(day - 1, day + 1), 1);
    EXPECT_EQ(PUB_TimeIntervalMs(100, 250), 150);
}

TEST(PubFunc, AtoiAcceptsOnlyAnOptionalMinusAndDigits) {
    struct Case {
        const char* text;
        int rc;
        int value;
    } cases[] = {{"-12", 0, -12}, {"42", 0, 42},  {"-", 0, 0},    {"12a", -1, 99},
                 {"", -1, 99},    {"+5", -1, 99}, {" 5", -1, 99}, {nullptr, -1, 99}};
    for (const auto& c : cases) {
        // The marker 99 shows that failed parsing leaves the output untouched. A lone minus is
        // accepted and gives 0.
        int v = 99;
        EXPECT_EQ(PUB_atoi(c.text, &v), c.rc) << (c.text ? c.text : "(null)");
        EXPECT_EQ(v, c.value) << (c.text ? c.text : "(null)");
    }
}

TEST(PubFunc, SplitKeepsEmptyPiecesAndReplaceChangesOnlyTheFirstMatch) {
    // The old entry must disappear, because PUB_Split replaces the contents of the vector instead
    // of appending.
    std::vector<std::string> pieces{"stale"};
    PUB_Split("a,,b", ",", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "", "b"}));
    PUB_Split("a,", ",", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", ""}));
    PUB_Split("", ",", pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{""}));

    EXPECT_EQ(PUB_strreplace("share {0} now {0}", "{0}", "1234"), "share 1234 now {0}");
    EXPECT_EQ(PUB_strreplace("{0}!", "{0}", "x"), "x!");
    EXPECT_EQ(PUB_strreplace("none", "{0}", "x"), "none");
    EXPECT_EQ(PUB_strformat("%s-%d", std::string(300, 'z').c_str(), 7), std::string(300, 'z') + "-7");
    // A conversion the formatter cannot do (a non-ASCII wide text in the C locale) ends at once.
    EXPECT_EQ(PUB_strformat("%ls", L"\u00e9t\u00e9"), "");
}

TEST(PubFunc, RandomRangeIsClosedAndSeedingReproducesLrand48) {
    PUB_SeedRand(12345);
    srand48(12345);
    for (int i = 0; i < 100; ++i) {
        // Both generators are drawn in turn from the same seed, so PUB_Rand must keep a state of
        // its own; a shared one would deal alternate values to the two sides.
        EXPECT_EQ(PUB_Rand(), static_cast<int>(lrand48()));
    }
    std::set<int> seen;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(PUB_GetRandWithRange(3, 3), 3);
        int v = PUB_GetRandWithRange(0, 9);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 9);
        seen.insert(v);
    }
    // With 1000 draws from ten values, missing one is practically impossible, so both ends, 0 and
    // 9, must occur.
    EXPECT_EQ(seen.size(), 10u);
}

TEST(PubFunc, TicksAreNonZeroAndTimeTextsRoundTrip) {
    unsigned int a = PUB_GetTickCount();
    unsigned int b = DBT_CLIENT_LIB::GetTickCount();
    EXPECT_NE(a, 0u);
    // Unsigned subtraction stays right even if the tick counter wraps between the two readings.
    EXPECT_LE(b - a, 1000u);
    unsigned int now = 0;
    // Exactly 50 ticks already count as a timeout, and the current tick is handed back through the
    // last argument.
    EXPECT_TRUE(DBT_CLIENT_LIB::PUB_IsTimeOut(b - 50, 50, &now));
    EXPECT_FALSE(DBT_CLIENT_LIB::PUB_IsTimeOut(now, 100000));

    time_t t = PUB_GetCurrentTime();
    std::string text = PUB_TmToStr(t, "%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(PUB_StrToTm(text.c_str(), "%d-%d-%d %d:%d:%d"), t);
    EXPECT_EQ(PUB_StrToTm("", "%d-%d-%d %d:%d:%d"), 0);
}

namespace {
void* loopUntilCleared(void* arg) {
    auto* running = static_cast<PUB_run_flag*>(arg);
    while (running->load()) {
        DBT_CLIENT_LIB::PUB_Sleep(1);
    }
    return nullptr;
}
} // namespace

TEST(PubFunc, ThreadHandleHoldsTheFullSystemIdentifier) {
    PUB_run_flag running{false};
    // The flag starts as false and must be true before the loop first reads it, or the thread
    // would end at once.
    PUB_thread_t t = PUB_CreateThread(loopUntilCleared, &running, &running);
    ASSERT_NE(t, PUB_thread_t{0});
    EXPECT_TRUE(running.load());
    // Stopping clears the flag, which ends the loop, and sets the handle to 0, so a repeated call
    // has nothing to stop.
    EXPECT_EQ(PUB_ExitThread(&t, &running), 0);
    EXPECT_EQ(t, PUB_thread_t{0});
    EXPECT_FALSE(running.load());
    EXPECT_EQ(PUB_ExitThread(&t, &running), 0); // no thread: nothing to do
}
