/*
 * Checks the daily gold statistics and the play time events by reading what reached the recording
 * host. The two gold reports are tested alone first, then through Stat_ReportByDay, which sends
 * both when Stat_ByDay finds a new UTC day. The stored last day and last gold total are the base
 * of the next report, so calls in a test depend on those before them.
 */
#include "DbDataOper.h"
#include "EconomyClock.h"
#include "EconomyEnv.h"
#include "GameKeys.h"
#include "StatisUtil.h"

using StatisUtilTest = EconomyEnv;

namespace {
constexpr time_t kDay = 86400;
constexpr time_t kSomeMidnight = 1798675200; // 2027-01-01 00:00:00 UTC
} // namespace

TEST_F(StatisUtilTest, GoldSpentPerGainedAsPercent) {
    // The percentage is spent * 100 / gained in whole numbers, rounded down: 200 / 3 gives 66.
    // With nothing gained nothing is sent, which also avoids dividing by zero. In the last case
    // the product is 5,000,000,000, more than a 32-bit int holds, so it needs a wider type.
    struct Case {
        int spent, gained;
        const char* sent; // nullptr: nothing
    } cases[] = {{300, 1000, "costgoldper_day|30%"},
                 {0, 0, nullptr},
                 {300, 0, nullptr},
                 {2, 3, "costgoldper_day|66%"},
                 {50000000, 1, "costgoldper_day|5000000000%"}};
    for (const auto& c : cases) {
        host->clear();
        Stat_CostGoldPerByDay(c.spent, c.gained);
        EXPECT_EQ(host->events(), c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{})
            << c.spent << "/" << c.gained;
    }
}

TEST_F(StatisUtilTest, GoldGainedSinceTheLastReportInBandsOfSixty) {
    // The band comes from the gain since the last report: 1000 - 940 = 60 falls in 60-119, and 150
    // in 120-179. A total that went back, such as 1000 to 400, sends nothing.
    struct Case {
        int last, gained;
        const char* sent;
    } cases[] = {{940, 1000, "getgold_day|60-119"}, {1000, 1000, "getgold_day|0-59"},
                 {0, 150, "getgold_day|120-179"},   {0, 59, "getgold_day|0-59"},
                 {0, 60, "getgold_day|60-119"},     {1000, 400, nullptr}};
    for (const auto& c : cases) {
        host->clear();
        gamekeys::write(gamekeys::kStatLastGetGoldCount, c.last);
        Stat_GetGoldNumByDay(c.gained);
        EXPECT_EQ(host->events(), c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{})
            << c.last << " -> " << c.gained;
        // The new total is always the base of the next report, also when the totals went back.
        EXPECT_EQ(gamekeys::read(gamekeys::kStatLastGetGoldCount), c.gained);
    }
}

TEST_F(StatisUtilTest, NewDayByUtcDayNumber) {
    econclock::setNowForTests(kSomeMidnight + 10 * 3600);
    EXPECT_FALSE(Stat_ByDay()); // first launch
    EXPECT_EQ(gamekeys::read(gamekeys::kStatLastDay), kSomeMidnight + 10 * 3600);

    // The last second of the same UTC day: no new day, and the stored time stays that of the first
    // launch.
    econclock::setNowForTests(kSomeMidnight + kDay - 1);
    EXPECT_FALSE(Stat_ByDay());
    EXPECT_EQ(gamekeys::read(gamekeys::kStatLastDay), kSomeMidnight + 10 * 3600);

    // Only 14 hours after the stored launch, but the UTC day number is one higher, and that is
    // what counts.
    econclock::setNowForTests(kSomeMidnight + kDay);
    EXPECT_TRUE(Stat_ByDay());
    EXPECT_EQ(gamekeys::read(gamekeys::kStatLastDay), kSomeMidnight + kDay);
    EXPECT_FALSE(Stat_ByDay());
}

TEST_F(StatisUtilTest, LaunchReportSendsBothGoldFiguresOnANewDayOnly) {
    CAchievement::GetInstance()->AddGainedCoin(1000);
    CAchievement::GetInstance()->AddSpendedCoin(300);
    gamekeys::write(gamekeys::kStatLastGetGoldCount, 940);
    econclock::setNowForTests(kSomeMidnight);
    // The first launch only records the day. It leaves the base of 940 alone, so the report a day
    // later still finds a gain of 60.
    EXPECT_FALSE(Stat_ReportByDay());
    EXPECT_TRUE(host->events().empty());
    econclock::setNowForTests(kSomeMidnight + kDay + 5);
    EXPECT_TRUE(Stat_ReportByDay());
    EXPECT_EQ(host->events(), (std::vector<std::string>{"costgoldper_day|30%", "getgold_day|60-119"}));
}

TEST_F(StatisUtilTest, PlayTimeNeedsAStartAndIsSentOnce) {
    econclock::setTickForTests(5000);
    // A stop without a start is logged and sends no event.
    Stat_GameStopTime("standard");
    EXPECT_TRUE(logContains("Assert failed: not call LogGameStartTime"));
    EXPECT_EQ(host->count("onEventDuration"), 0u);

    Stat_GameStartTime("clear4c");
    econclock::setTickForTests(8500);
    Stat_GameStopTime("clear4c");
    // The first stop uses up the start, so this one adds no second event; the duration sent is
    // 8500 - 5000 = 3500.
    Stat_GameStopTime("clear4c");
    auto sent = host->callsTo("onEventDuration");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(argText(sent[0], 0), "playtime");
    EXPECT_EQ(argText(sent[0], 1), "clear4c");
    // std::get throws when the argument is held as another type, so this checks the type too.
    EXPECT_EQ(std::get<int>(sent[0].args[2]), 3500);

    Stat_GameStartTimes("clearInc");
    Stat_GameOverTimes("clearInc");
    EXPECT_EQ(host->events(), (std::vector<std::string>{"starttimes|clearInc", "overtimes|clearInc"}));
}
